#!/usr/bin/env python3
"""module_ladder.py NM ROOT EDGES AREA=LIBRARY...: holds the modules inside
each area library to their rungs, as layering.sh holds the libraries. Each
object file of a library belongs to the module whose folder holds its source
(the longest folder of a row; a module's folders are among its README
row's, a part that is no module of its own has a short name); a unit
compiled from several sources, to the module they all are of. A symbol one
module leaves undefined and another module of the same library defines is
an edge between them; every such edge must be allowed by EDGES:
  module ID: FOLDER... rung N     a module (or a part that is no module of
                                  its own, by a short name) and its
                                  folders, on rung N inside its library
  ID: IDS                         the modules of its library it may use,
                                  each on a lower rung
  upward ID: IDS                  an edge to the same or a higher rung,
                                  with its reason in a comment
  group ID ID ...: reason         modules that use each other and stand as
                                  one, which the rung rule does not part
Edges between libraries are layering.sh's. Prints every module without a
row, every row's folder that no source is in, and every edge not allowed
with the symbols that make it, and fails; prints the upward edges still
used; an allowed edge no longer used is only reported.
"""
import os
import re
import subprocess
import sys


def read_edges(path):
    rows, allowed, upward, groups = {}, set(), set(), []
    bad = []
    for n, line in enumerate(open(path), 1):
        line = line.split('#', 1)[0].strip()
        if not line:
            continue
        m = re.fullmatch(r'module\s+(\S+)\s*:\s*(.+?)\s+rung\s+(\S+)', line)
        if m:
            if not m.group(3).isdigit():
                bad.append(f'{path}:{n}: rung {m.group(3)}: a rung is a whole number')
            elif m.group(1) in rows:
                bad.append(f'{path}:{n}: module {m.group(1)} has two rows')
            else:
                rows[m.group(1)] = (m.group(2).split(), int(m.group(3)))
            continue
        m = re.fullmatch(r'group\s+([^:]+):.*', line)
        if m:
            groups.append(set(m.group(1).split()))
            continue
        m = re.fullmatch(r'(upward\s+)?(\S+)\s*:(.*)', line)
        if not m:
            bad.append(f'{path}:{n}: not a row: {line}')
            continue
        for dst in m.group(3).split():
            edge = (m.group(2), dst)
            if edge in allowed:
                bad.append(f'{path}:{n}: {edge[0]}: {edge[1]} is written twice')
            allowed.add(edge)
            if m.group(1):
                upward.add(edge)
    return rows, allowed, upward, groups, bad


def area_sources(root):
    """Library -> its source folder (the folder of its velum_area call, or of
    a plain add_library in a fixture)."""
    out = {}
    for here, _, files in os.walk(os.path.join(root, 'src')):
        if 'CMakeLists.txt' in files:
            text = open(os.path.join(here, 'CMakeLists.txt')).read()
            for m in re.finditer(r'^(?:velum_area|add_library)\((\w+)', text, re.M):
                out[m.group(1)] = os.path.relpath(here, root) + '/'
    return out


def symbols(nm, objects):
    """Per object: its global definitions (name -> weak) and undefined names."""
    out = {o: ({}, set()) for o in objects}
    for start in range(0, len(objects), 200):
        batch = objects[start:start + 200]
        text = subprocess.run([nm, '-A'] + batch, capture_output=True, text=True).stdout
        for line in text.splitlines():
            path, _, rest = line.partition(': ')
            if path not in out:
                path, _, rest = line.partition(':')
            f = rest.split()
            defs, uses = out.get(path, ({}, set()))
            if len(f) == 3 and (f[1].isupper() or f[1] in 'uvw') and f[1] not in 'UN':
                defs[f[2]] = f[1] in 'VWvwu'
            elif len(f) == 2 and f[0] in ('U', 'w'):
                uses.add(f[1])
    return out


def readme_folders(root):
    """Module id -> the src/ folders of its README row."""
    out, in_table = {}, False
    path = os.path.join(root, 'README.md')
    for line in open(path) if os.path.exists(path) else []:
        if line.startswith('| id | short name |'):
            in_table = True
            continue
        if not line.startswith('|'):
            in_table = False
        if in_table and not line.startswith('|---'):
            cells = line.split('|')
            out[cells[1].strip()] = re.findall(r'`(src/[^`]*/)`', cells[4])
    return out


def unit_source(unit, root):
    """The first source a compiled unit includes: every source of a unit is
    of one module (cmake/VelumArea.cmake)."""
    try:
        m = re.search(r'^#include "([^"]+)"', open(unit).read(), re.M)
    except OSError:
        m = None
    return os.path.relpath(m.group(1), root) if m else unit


def main(nm, root, edges, pairs):
    rows, allowed, upward, groups, bad = read_edges(edges)
    for mod, folders_of in readme_folders(root).items():
        if mod in rows and not set(rows[mod][0]) <= set(folders_of):
            bad.append(f'module {mod}: {" ".join(rows[mod][0])}, but its README row says {" ".join(folders_of)}')
        elif mod not in rows:
            bad.append(f'module {mod} of README.md has no row')
    folders = sorted(((f, m) for m, (fs, _) in rows.items() for f in fs), key=lambda x: -len(x[0]))
    sources = area_sources(root)
    in_group = {m: frozenset(g) for g in groups for m in g}
    module_of, library_of = {}, {}
    defs, uses = {}, {}
    seen_folder = set()
    for pair in pairs:
        lib, path = pair.split('=', 1)
        objdir = os.path.join(os.path.dirname(path), 'CMakeFiles', lib + '.dir')
        objects = {}
        for here, _, files in os.walk(objdir):
            for name in files:
                obj = os.path.join(here, name)
                src = os.path.normpath(sources.get(lib, '') + os.path.relpath(obj, objdir)[:-2])
                if name.endswith('.o') and os.path.basename(here) == 'Unity':
                    src = unit_source(obj[:-2], root)
                if name.endswith('.o') and src.startswith('src/'):  # generated sources stand outside src/
                    objects[obj] = src
        for obj, (d, u) in symbols(nm, sorted(objects)).items():
            src = objects[obj]
            mod = next((m for f, m in folders if src == f or (f.endswith('/') and src.startswith(f))), None)
            if mod is None:
                bad.append(f'{src} ({lib}) is in no module row')
                continue
            seen_folder.add(mod)
            if library_of.setdefault(mod, lib) != lib:
                bad.append(f'module {mod} holds sources of {library_of[mod]} and {lib}')
            for s, weak in d.items():
                if not weak or s not in defs or defs[s][1]:
                    defs[s] = (mod, weak)
            uses.setdefault(mod, set()).update(u)
    for m in rows:
        if m not in seen_folder:
            print(f'note: module {m}: no object of {" ".join(rows[m][0])} was built')
    used, examples = set(), {}
    for mod, names in uses.items():
        for s in names:
            if s.startswith(('_ZTI', '_ZTS')) or s not in defs:
                continue
            to = defs[s][0]
            if to == mod or library_of.get(to) != library_of.get(mod):
                continue
            edge = (mod, to)
            used.add(edge)
            examples.setdefault(edge, set()).add(s)
    for a, b in sorted(allowed):
        if a in rows and b in rows:
            rises = rows[b][1] >= rows[a][1]
            if rises and (a, b) not in upward:
                bad.append(f'{a}: {b} goes to rung {rows[b][1]} from rung {rows[a][1]}: '
                           'write it as an upward line with its reason, or reach it by call-back')
            if not rises and (a, b) in upward:
                bad.append(f'upward {a}: {b} goes down the ladder: write it as a plain line')
    ups = sorted(e for e in used if e in upward)
    if ups:
        print(f'upward module edges still used ({len(ups)}):' + ''.join(f'\n    {a} -> {b}' for a, b in ups))
    for a, b in sorted(used):
        if (a, b) in allowed or (a in in_group and in_group[a] == in_group.get(b)):
            continue
        names = '\n    '.join(sorted(examples[(a, b)])[:5])
        bad.append(f'module {a} uses module {b}, which the table does not allow:\n    {names}')
    for a, b in sorted(allowed - used):
        print(f'note: module {a} no longer uses module {b}')
    for line in bad:
        print(line)
    if bad:
        print('module ladder: a module uses one it may not; mend the code, or widen tests/checks/module_edges.txt on purpose')
        return 1
    print('module ladder: every edge allowed')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]))
