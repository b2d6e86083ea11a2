#!/bin/sh
# Makes a large work tree: FILES files (default 100000) in folders of 1,000, committed, then
# every 100th file modified and FILES/100 untracked files added, as the status benchmark has it.
# Usage: make_tree_corpus.sh DIR [FILES]
set -eu
dir=$1
files=${2:-100000}
mkdir -p "$dir"
git init -q -b main "$dir"
cd "$dir"
git config user.name Bench
git config user.email bench@example.com
awk -v n="$files" 'BEGIN {
  for (i = 0; i < n; i++) {
    d = int(i / 1000)
    if (i % 1000 == 0) system("mkdir -p dir" d)
    f = sprintf("dir%d/file%d.txt", d, i % 1000)
    printf "line %d %d\n", d, i % 1000 > f
    close(f)
  }
}'
git add -A
git commit -q -m corpus
awk -v n="$files" 'BEGIN {
  for (i = 0; i < n; i += 100) {
    f = sprintf("dir%d/file%d.txt", int(i / 1000), i % 1000)
    print "changed" >> f
    close(f)
    u = sprintf("dir%d/untracked%d.txt", int(i / 1000), i / 100)
    print i > u
    close(u)
  }
}'
git status --porcelain=v2 > /dev/null
