#!/usr/bin/env python3
"""include_ladder.py ROOT [KNOWN]: holds the engine's includes to the ladder of
tests/checks/area_edges.txt, as checks.layering holds its symbols. Each file
of src/ belongs to the area library its folder is built into (velum_area in
the nearest CMakeLists.txt, or the one whose PARTS hold it); each public
header of include/ki/ to the library of the module whose README row names
it. A file may include a header of a library on a lower rung freely, and
one of another library on its own or a higher rung only when that header is
the module's constants (*_ids.h) or call-back numbers (*_calls.h): the way
up is by id, never by a type or a function. Prints every other such include
with the two libraries and their rungs, and fails; a header no README table
names is reported too, since the rule cannot place it. KNOWN lists the
upward includes still to settle ("file: header" lines, # comments): they
are printed, not failed, and a listed one that is gone fails until its line
is removed, so the list only shrinks.

The same holds inside each library, module by module, by the rows of
tests/checks/module_edges.txt (the tree's own, when it has one): a file of
one module may include a header of another module of its library (a `src/`
header, or a public one its README row names) only along an edge the table
allows (a plain or upward line, or a group), or when it is that module's
ids or call-back numbers; the symbol check cannot see a header of types or
inline code. KNOWN lists those still to settle as well.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from module_ladder import read_edges  # noqa: E402

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
WAY_UP = re.compile(r'_(ids|calls)\.h$')


def rungs(root):
    out = {}
    for line in open(os.path.join(root, 'tests/checks/area_edges.txt')):
        line = line.split('#', 1)[0]
        m = re.match(r'\s*rung\s+(\d+)\s*:(.*)', line)
        if m:
            for lib in m.group(2).split():
                out[lib] = int(m.group(1))
    return out


def folders(root):
    """(folder or file relative to the root, library), longest first."""
    out = []
    for here, _, files in os.walk(os.path.join(root, 'src')):
        if 'CMakeLists.txt' not in files:
            continue
        rel = os.path.relpath(here, root) + '/'
        for m in re.finditer(r'^velum_area\((\w+)(.*)\)', open(os.path.join(here, 'CMakeLists.txt')).read(), re.M):
            lib, rest = m.group(1), m.group(2)
            if ' PARTS ' in ' ' + rest:
                parts = rest.split('PARTS', 1)[1].split('LIBS', 1)[0].split()
                out += [(rel + p + ('/' if os.path.isdir(os.path.join(root, rel, p)) else ''), lib) for p in parts]
            else:
                out.append((rel, lib))
    return sorted(out, key=lambda f: -len(f[0]))


def header_owners(root):
    """Public header name -> (library, the first src/ folder of its row), from
    the README's module table and its table of parts that are no module of
    their own (a module not built yet has no library: its ids headers stand
    on no rung)."""
    owners, columns = {}, None
    for line in open(os.path.join(root, 'README.md')):
        if line.startswith('| id | short name |'):
            columns = (5, 8, 4)
            continue
        if line.startswith('| part | folder |'):
            columns = (3, 4, 2)
            continue
        if not line.startswith('|'):
            columns = None
        if not columns or line.startswith('|---'):
            continue
        cells = line.split('|')
        lib = cells[columns[0]].strip().strip('`')
        folder = next(iter(re.findall(r'`(src/[^`]*)`', cells[columns[2]])), None)
        for name in re.findall(r'`([\w/]+\.h)`', cells[columns[1]]):
            owners[name] = (lib, folder)
    return owners


def module_rows(root):
    """(folder, module) longest first, the allowed edges and the groups, from
    the tree's module_edges.txt; nothing when it has none."""
    path = os.path.join(root, 'tests/checks/module_edges.txt')
    if not os.path.exists(path):
        return [], set(), {}
    rows, allowed, _, groups, _ = read_edges(path)
    folders = sorted(((f, m) for m, (fs, _) in rows.items() for f in fs), key=lambda x: -len(x[0]))
    return folders, allowed, {m: frozenset(g) for g in groups for m in g}


def library_of(path, places):
    for place, lib in places:
        if path == place or (place.endswith('/') and path.startswith(place)):
            return lib
    return None


def main(root, known_path=None):
    known = set()
    if known_path:
        for line in open(known_path):
            line = line.split('#', 1)[0].strip()
            if line:
                known.add(line)
    rung = rungs(root)
    places = folders(root)
    owners = header_owners(root)
    modules, allowed, in_group = module_rows(root)
    public = sorted(os.listdir(os.path.join(root, 'include/ki')))
    bad, up, across = [], 0, 0
    listed = []

    def place(target, f):
        """The library of an included header and the source path that stands
        for it (a public header: its README row's folder)."""
        if target.startswith('ki/'):
            return owners.get(target[3:], (None, None))
        path = 'src/' + target
        lib = library_of(path, places)
        if lib is None:
            path = os.path.normpath(os.path.join(os.path.dirname(f), target))
            lib = library_of(path, places)
        return lib, path

    def module_of(path):
        return library_of(path, modules) if path else None

    def joined(a, b):
        return (a, b) in allowed or (a in in_group and in_group[a] == in_group.get(b))

    files = ['include/ki/' + h for h in public if h.endswith('.h')]
    for here, _, names in os.walk(os.path.join(root, 'src')):
        files += [os.path.relpath(os.path.join(here, n), root) for n in sorted(names)
                  if n.endswith(('.h', '.hpp', '.cpp', '.c', '.inc'))]
    for f in sorted(files):
        if f.startswith('include/ki/'):
            mine, here = owners.get(f[len('include/ki/'):], (None, None))
        else:
            mine, here = library_of(f, places), f
        if mine not in rung:
            continue
        for target in INCLUDE.findall(open(os.path.join(root, f), errors='replace').read()):
            theirs, there = place(target, f)
            if theirs == mine:
                a, b = module_of(here), module_of(there)
                if not a or not b or a == b or WAY_UP.search(target):
                    continue
                across += 1
                if joined(a, b):
                    continue
                if f'{f}: {target}' in known:
                    listed.append(f'{f}: {target}')
                    continue
                bad.append(f'{f}: "{target}" is module {b}\'s, and module {a} has no edge to it '
                           'in module_edges.txt')
                continue
            if theirs not in rung or rung[theirs] < rung[mine]:
                continue
            if WAY_UP.search(target):
                up += 1
                continue
            if f'{f}: {target}' in known:
                listed.append(f'{f}: {target}')
                continue
            bad.append(f'{f}: "{target}" is {theirs}\'s (rung {rung[theirs]}), '
                       f'{mine} stands on rung {rung[mine]}')
    for line in sorted(known - set(listed)):
        bad.append(f'{line}: listed as still to settle, but no longer there: remove its line')
    for line in bad:
        print(line)
    print(f'include ladder: {up} includes go up by an ids or calls header')
    print(f'include ladder: {across} includes between the modules of one library')
    if listed:
        print(f'include ladder: {len(listed)} listed includes still to settle')
    if bad:
        print('include ladder: move the declarations down to the library or module that needs them, '
              'reach the higher one by its ids and call-back numbers, or widen module_edges.txt on purpose')
        return 1
    print('include ladder: every include allowed')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None))
