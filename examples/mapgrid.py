"""Map sheets of the national topographic series: numbers, extents and grids."""
from vuzoduvo import MapGrid

lon, lat = 101.0, 37.0
print(f"sheets holding {lon}, {lat}:")
for scale in (1000000, 100000, 10000, 500):
    sheet = MapGrid.map(lon, lat, scale)
    b = sheet["boundary"]
    print(f"  1:{scale:<9,} {sheet['new']:<13} {sheet['old']:<22} "
          f"N {b['north']}  S {b['south']}  W {b['west']}  E {b['east']}")

for code in ("J47D009011", "j-47-107-(57)-c", "SJ-47-[12]"):
    print(f"  parse {code!r}: {MapGrid.parse(code)}")

print("sheet lines of 37.2..37.0 N, 101.0..101.3 E at 1:100,000 (zoom 9):")
for line in MapGrid.grid(37.2, 37.0, 101.0, 101.3, zoom=9):
    print(f"  {line['remarks']:<9} {line['coordinates']}")
print("  summary at 1:500 (zoom 16):", next(MapGrid.grid(37.2, 37.0, 101.0, 101.3, zoom=16, summary=True)))
