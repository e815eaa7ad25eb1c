"""What the module offers: its classes, and the messenger every object carries."""
import vuzoduvo

print("vuzoduvo", vuzoduvo.__version__)
for name in vuzoduvo.__all__:
    cls = getattr(vuzoduvo, name)
    print(f"  {name:<15} {cls.__doc__.splitlines()[0]}")

hub = vuzoduvo.Messenger()
hub.subscribe("progress", lambda value: print("  progress:", value))
hub.publish("progress", {"index": 1, "count": 3})

field = "中国地质图".encode("GB2312") + b"  \x00\x00garbage"
print("  fixed-width field:", repr(vuzoduvo.TarnisBase.bytesToStr(field)))
print("  little-endian integer:", vuzoduvo.TarnisBase.bytesInteger(b"\x01\x02"))
