"""Coordinates: angles, zones, four projections and geodesic distances."""
from vuzoduvo import Projection

lon, lat = 116.391, 39.907  # Tian'anmen, Beijing
print(f"{lon}, {lat} is {Projection.angle(lon, digit=2)}, {Projection.angle(lat, digit=2)}")
print("  back from text:", Projection.angle(dms="116°23′27.6″"), Projection.angle(dms="1162327.6"))
print(f"  6° zone {Projection.zone(lon)}, central meridian {Projection.centralMeridian(lon)}; "
      f"3° zone {Projection.zone(lon, 3)}, central meridian {Projection.centralMeridian(lon, zoneCode=3)}")

y, x = Projection.gaussKruger(longitude=lon, latitude=lat, crs=2000)
print(f"  Gauss–Krüger (CGCS2000): easting {y} northing {x} -> {Projection.gaussKruger(x=x, y=y)}")
mx, my = Projection.webMercator(longitude=lon, latitude=lat)
print(f"  Web Mercator: {mx}, {my} -> {Projection.webMercator(x=mx, y=my)}")
cone = dict(centralMeridian=105.0, parallel1=25.0, parallel2=47.0)
ax, ay = Projection.albers(longitude=lon, latitude=lat, **cone)
print(f"  Albers 25/47: {ax}, {ay} -> {Projection.albers(x=ax, y=ay, **cone)}")
lx, ly = Projection.lambert(longitude=lon, latitude=lat, **cone)
print(f"  Lambert 25/47: {lx}, {ly} -> {Projection.lambert(x=lx, y=ly, **cone)}")

xian = (108.9423662424, 34.2610116842)
for crs in (1954, 1980, 1984, 2000):
    print(f"  Xi'an to Beijing on {Projection.datum[crs].spheroid}: "
          f"{Projection.geodesics(xian, (lon, lat), crs=crs):.3f} m")
