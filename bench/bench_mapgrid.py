"""Map sheet numbers: map, parse and grid next to the same steps in plain Python."""
import math
import re

from harness import Case

from vuzoduvo import MapGrid

# ---------------------------------------------------------------- plain Python peer
# The documented steps written directly in Python (pattern matching through
# `re`), for comparison only; not shipped with the package.

MAPCODE = "ABCDEFGHIJKLMNOPQRSTUVW"
MAPWORD = "ABCD"
MAPWORD5000 = "abcd"
SPLIT = {500000: 2, 250000: 4, 200000: 6, 100000: 12, 50000: 24, 25000: 48, 10000: 96, 5000: 192,
         2000: 576, 1000: 1152, 500: 2304}
LETTER = {500000: "B", 250000: "C", 100000: "D", 50000: "E", 25000: "F", 10000: "G", 5000: "H",
          2000: "I", 1000: "J", 500: "K"}
BY_LETTER = {v: (SPLIT[k], k) for k, v in LETTER.items()}
FLAGS = re.I | re.M
CORNER = re.compile(r"^[\s]*([NS]?)[\s]*([A-W]{1})[\s]*[-]?[\s]*(([1-5][0-9])|(0[1-9])|(60))", FLAGS)
OLD_1M = re.compile(r"^\s*([NS]?)\s*(\*?[A-W]{1})\s*-\s*(([1-5][0-9])|(0[1-9])|(60))(.*)$", FLAGS)
NEW_1M = re.compile(r"^[\s]*([NS]?)[\s]*(\*?[A-W]{1})[\s]*(([1-5][0-9])|(0[1-9])|(60))(.*)$", FLAGS)
NEW_3 = re.compile(r"^\s*([B-I])\s*(\d{3})\s*(\d{3})\s*$", FLAGS)
NEW_4 = re.compile(r"^\s*([JK])\s*(\d{4})\s*(\d{4})\s*$", FLAGS)
OLD_500K = re.compile(r"^\s*-\s*([A-D])\s*$", FLAGS)
OLD_250K = re.compile(r"^\s*-\s*\[(\d{1,2})\]\s*$", FLAGS)
OLD_200K = re.compile(r"^\s*-\s*\((\d{1,2})\)\s*$", FLAGS)
OLD_100K = re.compile(r"^\s*-\s*(\d{1,3})(.*)$", FLAGS)
OLD_50K = re.compile(r"^\s*-\s*([A-D])(.*)$", FLAGS)
OLD_25K = re.compile(r"^\s*-\s*([1-4])\s*$", FLAGS)
OLD_10K = re.compile(r"^\s*-\s*\((\d{1,2})\)(.*)$", FLAGS)
OLD_5K = re.compile(r"^\s*-\s*([abcd])(.*)$", FLAGS)
OLD_2K = re.compile(r"^\s*-\s*([1-9])(.*)$", FLAGS)
OLD_1K = re.compile(r"^\s*-\s*([1-4])(.*)$", FLAGS)


def corner(code):
    m = CORNER.search(code)
    if not m:
        raise Exception("Invalid [code] parameter.")
    letter = m.group(2).upper()
    if letter not in MAPCODE:
        raise Exception("Invalid [code] parameter.")
    lat0 = MAPCODE.index(letter) * 4
    if m.group(1).upper() == "S":
        lat0 = -(lat0 + 4)
    return {"longitude": (int(m.group(3)) - 1) * 6 - 180, "latitude": lat0}


def plain_map(longitude, latitude, scale=1000000):
    longitude = float(longitude)
    latitude = float(latitude)
    if not -180 <= longitude <= 180:
        raise Exception("[{}] should be between [-180 ～ +180] in [longitude] parameter.".format(longitude))
    if not -90 <= latitude <= 90:
        raise Exception("[{}] should be between [-90 ～ +90] in [latitude] parameter.".format(latitude))
    prefix = "" if latitude >= 0 else "S"
    letter = MAPCODE[math.floor(abs(latitude) * 0.25)]
    zone = math.floor(longitude / 6.0) + 31
    new1m = "{}{}{:0>2d}".format(prefix, letter, zone)
    old1m = "{}{}-{:0>2d}".format(prefix, letter, zone)
    lon0, lat0 = corner(new1m).values()
    if scale == 1000000:
        return {"new": new1m, "old": old1m,
                "boundary": {"north": lat0 + 4, "south": lat0, "west": lon0, "east": lon0 + 6}}
    if scale not in SPLIT:
        raise Exception("[{}] Should be one of [...] in [scale] parameter.".format(scale))
    n = SPLIT[scale]
    row = min(max(n - math.floor((latitude - lat0) * n / 4.0), 1), n)
    col = min(max(math.floor((longitude - lon0) * n / 6.0) + 1, 1), n)
    south = lat0 + (n - row) * 4.0 / n
    west = lon0 + (col - 1) * 6.0 / n
    boundary = {"north": south + 4.0 / n, "south": south, "west": west, "east": west + 6.0 / n}
    if scale == 200000:
        code = "{}{}-{:0>2d}-({:0>2d})".format(prefix, letter, zone, (row - 1) * 6 + col)
        return {"new": code, "old": code, "boundary": boundary}
    fmt = "{}{}{:0>4d}{:0>4d}" if scale <= 1000 else "{}{}{:0>3d}{:0>3d}"
    new = fmt.format(new1m, LETTER[scale], row, col)

    def at(parent):
        k = n // SPLIT[parent]
        return (row - 1) // k + 1, (col - 1) // k + 1

    if scale == 500000:
        old = "{}-{}".format(old1m, MAPWORD[(row - 1) * 2 + col - 1])
    elif scale == 250000:
        old = "{}-[{}]".format(old1m, (row - 1) * 4 + col)
    else:
        r, c = at(100000)
        old = "{}-{}".format(old1m, (r - 1) * 12 + c)
        if scale in (50000, 25000):
            r, c = at(50000)
            old = "{}-{}".format(old, MAPWORD[(1 - r % 2) * 2 + (1 - c % 2)])
            if scale == 25000:
                old = "{}-{}".format(old, (1 - row % 2) * 2 + (1 - col % 2) + 1)
        elif scale != 100000:
            r, c = at(10000)
            old = "{}-({})".format(old, ((r - 1) % 8) * 8 + ((c - 1) % 8) + 1)
            for parent, word in ((5000, True), (2000, False), (1000, False), (500, False)):
                if scale > parent:
                    break
                r, c = at(parent)
                if word:
                    old = "{}-{}".format(old, MAPWORD5000[(1 - r % 2) * 2 + (1 - c % 2)])
                elif parent == 2000:
                    old = "{}-{}".format(old, ((r - 1) % 3) * 3 + ((c - 1) % 3) + 1)
                else:
                    old = "{}-{}".format(old, ((r - 1) % 2) * 2 + ((c - 1) % 2) + 1)
    return {"new": new, "old": old, "boundary": boundary}


def plain_parse(code):
    m = OLD_1M.search(code) or NEW_1M.search(code)
    if not m:
        raise Exception("Unable to recognize [code] parameter.")
    pieces = ["S" if m.group(1).upper() == "S" else "N", m.group(2).upper(), m.group(3)]
    lon0, lat0 = corner("".join(pieces)).values()
    rem = m.group(7).strip()
    if not rem:
        return {"scale": 1000000, "boundary": {"north": lat0 + 4, "south": lat0, "west": lon0, "east": lon0 + 6}}
    m = NEW_3.search(rem) or NEW_4.search(rem)
    if m:
        letter = m.group(1).upper()
        row, col = int(m.group(2)), int(m.group(3))
        if not row * col > 0 or row > 2304 or col > 2304 or letter not in BY_LETTER:
            raise Exception("Invalid [code] parameter.")
        n, scale = BY_LETTER[letter]
        if row > n or col > n:
            raise Exception("Invalid [code] parameter.")
        south = lat0 + ((n - row) * 4.0) / n
        west = lon0 + ((col - 1) * 6.0) / n
        return {"scale": scale, "boundary": {"north": south + 4.0 / n, "south": south,
                                             "west": west, "east": west + 6.0 / n}}

    def rebuild(letter, row, col):
        f = "{:0>4d}" if letter in "JK" else "{:0>3d}"
        return plain_parse("".join(pieces + [letter, f.format(row), f.format(col)]))

    m = OLD_500K.search(rem)
    if m:
        i = MAPWORD.index(m.group(1).upper())
        return rebuild("B", math.ceil((i + 0.5) / 2), i % 2 + 1)
    m = OLD_250K.search(rem)
    if m:
        n = int(m.group(1))
        return rebuild("C", math.ceil((n - 0.5) / 4), (n - 1) % 4 + 1)
    m = OLD_200K.search(rem)
    if m:
        n = int(m.group(1))
        row = (n - 1) // 6 + 1
        col = n - (row - 1) * 6
        south = lat0 + ((6 - row) * 4.0) / 6.0
        west = lon0 + ((col - 1) * 6.0) / 6.0
        return {"scale": 200000, "boundary": {"north": south + 0.6666666666666666, "south": south,
                                              "west": west, "east": west + 1.0}}
    m = OLD_100K.search(rem)
    if not m:
        raise Exception("Invalid [code] parameter.")
    n = int(m.group(1))
    row, col = math.ceil((n - 0.5) / 12), (n - 1) % 12 + 1
    rest = m.group(2).strip()
    if not rest:
        return rebuild("D", row, col)
    m = OLD_50K.search(rest)
    if m:
        i = MAPWORD.index(m.group(1).upper())
        row, col = (row - 1) * 2 + math.ceil((i + 0.5) / 2), (col - 1) * 2 + i % 2 + 1
        if not m.group(2):
            return rebuild("E", row, col)
        m = OLD_25K.search(m.group(2))
        d = int(m.group(1))
        return rebuild("F", (row - 1) * 2 + math.ceil((d - 0.5) / 2), (col - 1) * 2 + (d - 1) % 2 + 1)
    m = OLD_10K.search(rest)
    n = int(m.group(1))
    row, col = (row - 1) * 8 + math.ceil((n - 0.5) / 8), (col - 1) * 8 + (n - 1) % 8 + 1
    tail = m.group(2).strip()
    if not tail:
        return rebuild("G", row, col)
    m = OLD_5K.search(tail)
    i = MAPWORD5000.index(m.group(1).lower())
    row, col = (row - 1) * 2 + math.ceil((i + 0.5) / 2), (col - 1) * 2 + i % 2 + 1
    tail = m.group(2).strip()
    if not tail:
        return rebuild("H", row, col)
    m = OLD_2K.search(tail)
    d = int(m.group(1))
    row, col = (row - 1) * 3 + math.ceil((d - 0.5) / 3), (col - 1) * 3 + (d - 1) % 3 + 1
    tail = m.group(2).strip()
    if not tail:
        return rebuild("I", row, col)
    for letter in "JK":
        m = OLD_1K.search(tail)
        d = int(m.group(1))
        row, col = (row - 1) * 2 + math.ceil((d - 0.5) / 2), (col - 1) * 2 + (d - 1) % 2 + 1
        tail = m.group(2).strip()
        if not tail or letter == "K":
            return rebuild(letter, row, col)


def plain_grid(north, south, west, east, zoom=0, summary=False):
    steps = {15: (0.005208333333333333, 0.003472222222222222, 1000),
             14: (0.010416666666666666, 0.006944444444444444, 2000),
             13: (0.03125, 0.020833333333333332, 5000), 12: (0.0625, 0.041666666666666664, 10000),
             11: (0.125, 0.08333333333333333, 25000), 10: (0.25, 0.16666666666666666, 50000),
             9: (0.5, 0.3333333333333333, 100000), 8: (1.0, 0.6666666666666666, 200000),
             7: (1.5, 1.0, 250000), 6: (3.0, 2.0, 500000)}
    if zoom >= 16:
        dlon, dlat, scale = 0.0026041666666666665, 0.001736111111111111, 500
    else:
        dlon, dlat, scale = steps.get(zoom, (6.0, 4.0, 1000000))
    top = math.ceil(north / dlat) * dlat
    bottom = math.floor(south / dlat) * dlat
    left = math.floor(west / dlon) * dlon
    right = math.ceil(east / dlon) * dlon
    if summary:
        yield {"count": [int((right - left) // dlon) + 1, int((top - bottom) // dlat) + 1],
               "step": [dlon, dlat], "scale": scale}
        return
    x = left
    while x <= right:
        if west <= x and x <= east:
            yield {"remarks": "longitude", "type": "LineString",
                   "coordinates": [[x, south if south > bottom else bottom], [x, north if north < top else top]],
                   "scale": scale}
        x = x + dlon
    y = bottom
    while y <= top:
        if south <= y and y <= north:
            yield {"remarks": "latitude", "type": "LineString",
                   "coordinates": [[west if west > left else left, y], [east if east < right else right, y]],
                   "scale": scale}
        y = y + dlat


# ---------------------------------------------------------------- cases

def cases():
    new500, old500 = MapGrid.map(101.3, 37.2, 500)["new"], MapGrid.map(101.3, 37.2, 500)["old"]
    assert plain_map(101.3, 37.2, 500) == MapGrid.map(101.3, 37.2, 500)
    assert plain_parse(new500) == MapGrid.parse(new500) == plain_parse(old500) == MapGrid.parse(old500)
    box = (37.1, 37.0, 101.0, 101.1, 16)
    lines = sum(1 for _ in MapGrid.grid(*box))
    assert list(plain_grid(*box)) == list(MapGrid.grid(*box))
    env = {"MapGrid": MapGrid, "plain_map": plain_map, "plain_parse": plain_parse,
           "new500": new500, "old500": old500}
    return [
        Case("map at 1:1,000,000", "MapGrid.map(101.3, 37.2)",
             "plain Python", "plain_map(101.3, 37.2)", goal=">= 30x", env=env),
        Case("map at 1:500", "MapGrid.map(101.3, 37.2, 500)",
             "plain Python", "plain_map(101.3, 37.2, 500)", goal=">= 30x", env=env),
        Case(f"parse new 1:500 ({new500})", "MapGrid.parse(new500)",
             "plain Python", "plain_parse(new500)", goal=">= 30x", env=env),
        Case(f"parse old 1:500 ({old500})", "MapGrid.parse(old500)",
             "plain Python", "plain_parse(old500)", goal=">= 30x", env=env),
        Case(f"grid zoom 16, 0.1° box ({lines} lines)", lambda: sum(1 for _ in MapGrid.grid(*box)),
             "plain Python", lambda: sum(1 for _ in plain_grid(*box)), unit="lines", per_call=lines),
    ]
