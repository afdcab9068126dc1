#!/usr/bin/env python3
"""Writes hostile manifest bodies of one size into a folder, one file per shape.

    manifest_shapes.py SIZE FOLDER

Each body is at most SIZE bytes (the shapes that repeat a unit are cut to whole
units, so they come within a few bytes of it). The shapes are the ones that make a
YAML parser build the most nodes, recurse the deepest or keep the most text per byte.
"""
import os
import sys


def repeat(head, unit, tail, size):
    count = max(0, (size - len(head) - len(tail)) // len(unit))
    return head + unit * count + tail


def nested(opening, closing, size):
    depth = size // (len(opening) + len(closing))
    return opening * depth + closing * depth


def billion_laughs(size):
    # Nine levels, each a list of ten aliases of the level below; the rest of the
    # body is more aliases of the top level.
    lines = ['a0: &a0 "lol"']
    for level in range(1, 10):
        lines.append("a%d: &a%d [%s]" % (level, level, ",".join(["*a%d" % (level - 1)] * 10)))
    head = "\n".join(lines) + "\nz: ["
    return repeat(head, "*a9,", "*a9]\n", size)


def shapes(size):
    return {
        "normal manifest": "path: KivrelPeskorSetup-2.0.0.exe\nversion: 2.0.0\n",
        "flow sequence of empty items x: [,,,]": repeat("x: [", ",", "]\n", size),
        "flow sequence of one-letter items [a,a,a]": repeat("x: [", "a,", "a]\n", size),
        "flow sequence of empty sequences [[],[]]": repeat("x: [", "[],", "[]]\n", size),
        "flow sequence of empty maps [{},{}]": repeat("x: [", "{},", "{}]\n", size),
        "flow map of empty pairs {:,:,}": repeat("x: {", ": ,", ": }\n", size),
        "flow map of empty entries {,,,}": repeat("x: {", ",", "}\n", size),
        "flow sequence of empty pairs [:,:,]": repeat("x: [", ":,", ":]\n", size),
        "flow sequence of empty keys [?,?,]": repeat("x: [", "?,", "?]\n", size),
        "flow map of empty tagged entries {!,!,}": repeat("x: {", "!,", "!}\n", size),
        "flow sequence of one-entry maps [{,},{,}]": repeat("x: [", "{,},", "{,}]\n", size),
        "block sequence of empty items -\\n": repeat("x:\n", "-\n", "", size),
        "many keys k0: 1 ...": "".join("k%d: 1\n" % i for i in range(size // 10))[:size],
        "many anchors [&a a,&b b]": "x: [" + ",".join("&a%d a" % i for i in range(size // 10)) + "]\n",
        "many tags [!t a,!t a]": repeat("x: [", "!t a,", "!t a]\n", size),
        "aliases of one anchor [*a,*a]": repeat("a: &a [1,2,3]\nx: [", "*a,", "*a]\n", size),
        "billion laughs (9 levels of 10 aliases)": billion_laughs(size),
        "nested flow sequences [[[...]]]": nested("[", "]", size),
        "nested flow sequences, unclosed [[[[": "[" * size,
        "nested flow maps {{{...}}}": nested("{", "}", size),
        "nested flow maps, unclosed {{{{": "{" * size,
        "nested block sequences - - - x": repeat("", "- ", "x\n", size),
        "nested flow map keys {a: {a: ...": nested("{a: ", "}", size),
        "nested block maps (indentation)": "".join(" " * i + "a:\n" for i in range(2000))[:size],
        "nested complex keys ? ? ?": repeat("", "? ", "x\n", size),
        "long plain scalar path: xxx": repeat("path: ", "x", "\n", size),
        "long quoted scalar with escapes": repeat('path: "', "\\x41", '"\n', size),
        "many documents ---": repeat("", "--- x\n", "", size),
        "comment only": repeat("#", "x", "\n", size),
    }


def main():
    size = int(sys.argv[1])
    folder = sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    for index, (name, body) in enumerate(shapes(size).items()):
        data = body.encode()[:size]
        with open(os.path.join(folder, "%02d.yml" % index), "wb") as out:
            out.write(data)
        with open(os.path.join(folder, "%02d.name" % index), "w") as out:
            out.write(name)


if __name__ == "__main__":
    main()
