#!/bin/sh
# Makes the commit-graph benchmark corpus with git fast-import: a history of COMMITS commits
# (default 200000) spread over BRANCHES branches (default 50) that fork from and merge back
# into main, plus EXTRA local branches (default 1000) with upstreams for the branch list.
# Usage: make_graph_corpus.sh DIR [COMMITS] [BRANCHES] [EXTRA]
set -eu
dir=$1
commits=${2:-200000}
branches=${3:-50}
extra=${4:-1000}
mkdir -p "$dir"
git init -q -b main "$dir"
cd "$dir"
awk -v n="$commits" -v b="$branches" 'BEGIN {
  t = 1500000000
  # mark of each line of work: 0 is main, 1..b the branches
  for (i = 0; i <= b; i++) head[i] = 0
  for (c = 1; c <= n; c++) {
    line = (c * 7919) % (b + 1)
    if (c <= b + 1) line = c - 1
    ref = (line == 0) ? "refs/heads/main" : "refs/heads/topic" line
    t += 1 + (c % 7)
    printf "commit %s\nmark :%d\ncommitter Bench <bench@example.com> %d +0000\ndata <<EOM\ncommit %d\nEOM\n", ref, c, t, c
    if (head[line] > 0) printf "from :%d\n", head[line]
    else if (head[0] > 0) printf "from :%d\n", head[0]
    # now and then a branch merges main in, or main merges a branch
    if (line == 0 && c % 97 == 0) { o = 1 + (c % b); if (head[o] > 0) printf "merge :%d\n", head[o] }
    if (line != 0 && c % 89 == 0 && head[0] > 0) printf "merge :%d\n", head[0]
    printf "M 644 inline f%d\ndata <<EOM\n%d\nEOM\n\n", line, c
    head[line] = c
  }
}' | git fast-import --quiet
# Remote-tracking copies of every branch, and EXTRA more local branches tracking them.
git for-each-ref --format='%(refname:strip=2) %(objectname)' refs/heads | while read -r name oid; do
  echo "update refs/remotes/origin/$name $oid"
done | git update-ref --stdin
git config remote.origin.url /nonexistent
git config remote.origin.fetch '+refs/heads/*:refs/remotes/origin/*'
i=0
git for-each-ref --format='%(refname:strip=3)' refs/remotes/origin > .git/topics
while [ "$i" -lt "$extra" ]; do
  t=$(sed -n "$((i % $(wc -l < .git/topics) + 1))p" .git/topics)
  echo "create refs/heads/extra$i refs/remotes/origin/$t"
  printf '[branch "extra%d"]\n\tremote = origin\n\tmerge = refs/heads/%s\n' "$i" "$t" >> .git/config
  i=$((i + 1))
done | sed "s|refs/remotes/origin/\([^ ]*\)$|\$(git rev-parse refs/remotes/origin/\1)|" > .git/extra-refs
# resolve the targets once
git for-each-ref --format='%(refname:strip=3) %(objectname)' refs/remotes/origin > .git/topic-ids
awk 'NR==FNR { id[$1] = $2; next } { split($0, a, "refs/remotes/origin/"); n = a[2]; sub(/\).*/, "", n); print "create " $2 " " id[n] }' .git/topic-ids .git/extra-refs | git update-ref --stdin
rm -f .git/topics .git/topic-ids .git/extra-refs
git checkout -q main 2>/dev/null || git symbolic-ref HEAD refs/heads/main
