"""Coordinate pairs from a stream, converted in bulk for `vuzoduvo convert`.

The input is read in large blocks and handed to the extension, which converts
every line in the plain form "A B" and writes the output in one piece per
block. A line it does not take in full (another number notation, a refused
value, a damaged line) comes back here and goes through `one_line`, the
command's per-pair path, so its output or its message is exactly what that
path gives; then the extension resumes after it.
"""
import vuzoduvo

BLOCK = 1 << 20


def native_options(args):
    """The extension's conversion options for the command's arguments."""
    return dict(operation=args.projection, inverse=args.inverse, centralMeridian=args.central_meridian,
                originLatitude=args.origin_latitude, parallel1=args.parallel1, parallel2=args.parallel2,
                crs=args.crs)


def usable(options):
    """Whether the extension takes these options (else every line goes the per-pair way)."""
    try:
        vuzoduvo.Projection._convertText(b"", **options)
    except Exception:
        return False
    return True


def convert_stream(options, source, sink, one_line, encoding="utf-8", block=None, flush=False):
    """Converts the lines of the binary stream `source` into `sink`.

    one_line(number, text) handles one line the per-pair way and returns its
    output text ("" when it wrote none) and whether it failed. Returns the
    number of failed lines.
    """
    convert = vuzoduvo.Projection._convertText
    block = block or BLOCK
    read = getattr(source, "read1", source.read)
    pending = bytearray()
    number = 0
    failures = 0
    final = False
    while not final:
        chunk = read(block)
        final = not chunk
        pending += chunk
        if not final and b"\n" not in chunk and b"\r" not in chunk:
            continue   # inside a long line: nothing new is complete
        position = 0
        while True:
            out, position, lines, end, resume = convert(pending, start=position, final=final, **options)
            sink.write(out)
            number += lines
            if end < 0:
                break
            number += 1
            if flush:
                sink.flush()   # what came before stays before its message on a terminal
            text, failed = one_line(number, pending[position:end].decode(encoding, "surrogateescape"))
            sink.write(text.encode(encoding, "surrogateescape"))
            failures += failed
            position = resume
        del pending[:position]
        if flush:
            sink.flush()
    return failures
