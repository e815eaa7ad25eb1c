"""Writes float samples with the interpreter's own texts, for the C++ tests.

Each line: the 64-bit pattern in hex, repr(x), then "{:.Nf}" for N = 0, 1, 3, 6
and round(x, n) for n = -2, 0, 2, 5 (as repr, or "OverflowError").
"""
import random
import struct
import sys


def samples(count):
    rng = random.Random(20261213)
    special = [0.0, -0.0, 1.0, 0.1, 0.5, 1.5, 2.5, 1e-05, 1e-4, 1e15, 1e16, 1e17, 5e-324, 2.2250738585072014e-308,
               1.7976931348623157e308, 2.0 ** 53, 2.0 ** 53 + 2, 2.0 ** 53 - 1, 123456789.125, 0.125, 2.675]
    for x in special:
        yield x
        yield -x
    for p in range(-325, 309):
        yield float(f"1e{p}")
    for _ in range(count):
        kind = rng.random()
        if kind < 0.15:
            # Survey-like values with few decimals (the formatter's short path).
            yield round(rng.uniform(-1e7, 1e7) * 10.0 ** rng.randint(-10, 6), rng.randint(0, 9))
            continue
        if kind < 0.4:
            bits = rng.getrandbits(64)
        elif kind < 0.5:
            bits = rng.getrandbits(52)  # subnormals
        elif kind < 0.7:
            yield float(rng.randrange(-(2 ** 54), 2 ** 54))
            continue
        else:
            yield rng.uniform(-1000, 1000) * 10.0 ** rng.randint(-8, 8)
            continue
        yield struct.unpack("<d", struct.pack("<Q", bits))[0]


def text_round(x, n):
    try:
        return repr(round(x, n))
    except OverflowError:
        return "OverflowError"


def main(path, count):
    with open(path, "w") as f:
        for x in samples(count):
            bits = struct.unpack("<Q", struct.pack("<d", x))[0]
            fixed = [format(x, f".{n}f") for n in (0, 1, 3, 6)]
            rounds = [text_round(x, n) if x == x and abs(x) != float("inf") else repr(x) for n in (-2, 0, 2, 5)]
            f.write(" ".join([f"{bits:016x}", repr(x), *fixed, *rounds]) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 200000)
