"""MapGIS readers on the bundled sample data: open the point, line and polygon
files with their colour library, list features, export GeoJSON, read the project."""

import json
import os

import vuzoduvo

here = os.path.dirname(os.path.abspath(__file__))
sample = os.path.join(here, "..", "sample")
out = os.path.join(sample, "out")
os.makedirs(out, exist_ok=True)
colors = os.path.join(sample, "Pcolor.lib")

lib = vuzoduvo.MapGisColorLib(colors)
print(f"colour library: {lib.count} colours; colour 6 is CMYK {lib.CMYK(6)}, RGB {lib.RGB(6)}, {lib.HEX(6)}")

for name in ("rivers.WL", "sites.WT", "zones.WP"):
    layer = vuzoduvo.MapGisFile(os.path.join(sample, name), colors)
    print(f"{name}: {layer.FileType}, {layer.FeatureCount} features, EPSG {layer.EPSG}, bbox {layer.BBox}")
    print("  fields:", [(f["name"], f["type"]) for f in layer.describeProperty()])
    for feature in layer.getFeature():
        props = {k: v["value"] for k, v in feature["properties"].items()}
        print(f"  #{feature['id']} {feature['geometry']['type']} {props}")
    steps = []
    layer.subscribe("progress", lambda m: steps.append(m["index"]))
    target = os.path.join(out, os.path.splitext(name)[0] + ".geojson")
    layer.saveAsGeoJson(target)
    with open(target, encoding="utf-8") as f:
        collection = json.load(f)
    print(f"  exported {len(collection['features'])} features to {os.path.relpath(target, here + '/..')}"
          f" (progress messages: {steps})")

project = vuzoduvo.MapGisProject(os.path.join(sample, "sample.MPJ"))
print(f"project {project.Description['title']!r}: {[(f['file'], f['type']) for f in project.Files]}")
