#!/usr/bin/env python3
# Ids are named once, in the ids headers: this check fails on an
# id-shaped hex literal in src/ code outside a *_ids.h header. Id-shaped:
# 5 to 8 hex digits whose value is (module << 16) | n with both parts
# non-zero and which is no run of ones (masks such as 0xFFFF0000 and
# single bits are not ids). Comments and static_asserts do not count.
# A file may keep at most the number of literals its line in the
# allowance file grants, each line giving its reason; a file whose count
# fell below its grant is reported so that the line can shrink.
#   raw_ids.py ROOT ALLOWANCE          check ROOT/src
#   raw_ids.py --planted ROOT ALLOWANCE  prove the check on a scratch copy
import os
import re
import shutil
import subprocess
import sys
import tempfile

LITERAL = re.compile(r'\b0[xX]([0-9A-Fa-f]{5,8})[uUlL]*\b')


def id_shaped(v):
    if v >> 16 == 0 or v & 0xFFFF == 0:
        return False
    lowest = v & -v
    return ((v + lowest) & v) != 0  # not one run of ones


def literals(path):
    text = open(path, encoding='utf-8', errors='replace').read()
    text = re.sub(r'/\*.*?\*/', lambda m: '\n' * m.group(0).count('\n'), text, flags=re.S)
    out = []
    for number, line in enumerate(text.split('\n'), 1):
        line = re.sub(r'"(\\.|[^"\\])*"', '""', line).split('//')[0]
        if 'static_assert' in line:
            continue
        out += [(number, m.group(0)) for m in LITERAL.finditer(line) if id_shaped(int(m.group(1), 16))]
    return out


def allowance(path):
    granted = {}
    for number, line in enumerate(open(path, encoding='utf-8'), 1):
        line = line.strip()
        if not line or line.startswith('#'):
            continue
        parts = line.split(None, 2)
        if len(parts) < 3 or not parts[1].isdigit():
            sys.exit('%s:%d: a line is "path count reason"' % (path, number))
        granted[parts[0]] = int(parts[1])
    return granted


def check(root, allowed_path):
    granted = allowance(allowed_path)
    failed = False
    for folder, _, files in sorted(os.walk(os.path.join(root, 'src'))):
        for name in sorted(files):
            if not name.endswith(('.cpp', '.h', '.inc', '.c')) or name.endswith('_ids.h'):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            found = literals(path)
            limit = granted.pop(rel, 0)
            if len(found) > limit:
                failed = True
                for number, text in found:
                    print('%s:%d: raw id %s: name it in its ids header' % (rel, number, text))
                print('%s: %d id-shaped literals, %d allowed' % (rel, len(found), limit))
            elif len(found) < limit:
                print('%s: %d id-shaped literals, %d allowed: lower its allowance' % (rel, len(found), limit))
    for rel in granted:
        print('%s: allowed, but no such file' % rel)
    if failed:
        print('raw_ids: ids belong in the ids headers (include/ki/*_ids.h)')
    return 1 if failed else 0


def planted(root, allowed_path):
    scratch = tempfile.mkdtemp(prefix='velum_raw_ids_')
    try:
        shutil.copytree(os.path.join(root, 'src'), os.path.join(scratch, 'src'))
        me = [sys.executable, os.path.abspath(__file__), scratch, allowed_path]
        if subprocess.run(me, capture_output=True).returncode != 0:
            print('the unchanged copy should pass')
            return 1
        target = os.path.join(scratch, 'src', 'system', 'kit', 'variable_table.cpp')
        with open(target, 'a') as f:
            f.write('// 0x1800004u in a comment is no literal\n')
            f.write('static_assert(0x1800004u != 0, "a static_assert may spell an id");\n')
        if subprocess.run(me, capture_output=True).returncode != 0:
            print('comments and static_asserts should pass')
            return 1
        with open(target, 'a') as f:
            f.write('constexpr unsigned kPlanted = 0x1800004u;\n')
        run = subprocess.run(me, capture_output=True, text=True)
        if run.returncode == 0 or 'variable_table.cpp' not in run.stdout or '0x1800004u' not in run.stdout:
            print('a planted literal should fail, named:\n' + run.stdout)
            return 1
        print('planted literal refused:\n' + run.stdout)
        return 0
    finally:
        shutil.rmtree(scratch)


if __name__ == '__main__':
    if sys.argv[1] == '--planted':
        sys.exit(planted(sys.argv[2], sys.argv[3]))
    sys.exit(check(sys.argv[1], sys.argv[2]))
