#!/bin/sh
# Makes a corpus shaped like a long-lived project with git fast-import: COMMITS commits (default
# 85000) over twenty years with multi-paragraph messages from a few hundred authors; topic
# branches fork from main, live for a while and merge back (one in ten is long-lived, with
# dozens to hundreds of commits), up to WIDEST of them open at once (default 400) in the
# busiest stretch; TAGS annotated tags on main (default 1000) with long notes and a signature
# block, each with a release-notes file that no later commit changes; a few central files
# ("src/revision.c", "Makefile", "src/cache.h", of 400 to 1,200 lines) that thousands of commits
# change; a .gitattributes naming diff drivers for the sources; remote-tracking copies of the branches; packed refs, one pack and
# git's default commit-graph file, as a clone that ran maintenance has. With BLOOM=1 in the
# environment the commit-graph file also holds changed-path Bloom filters.
# Usage: make_project_corpus.sh DIR [COMMITS] [WIDEST] [TAGS]
set -eu
dir=$1
commits=${2:-85000}
widest=${3:-400}
tags=${4:-1000}
mkdir -p "$dir"
git init -q -b main "$dir"
cd "$dir"
awk -v n="$commits" -v widest="$widest" -v ntags="$tags" '
# A generator of its own, so that every awk makes the same history.
function rnd(k) { seed = (seed * 48271) % 2147483647; return seed % k }
function word() { return words[rnd(nwords)] }
function sentence(   s, i, len) {
  len = 6 + rnd(10)
  s = word()
  s = toupper(substr(s, 1, 1)) substr(s, 2)
  for (i = 1; i < len; i++) s = s " " word()
  return s "."
}
function paragraph(   p, i, len, line, out) {
  len = 2 + rnd(4)
  out = ""
  line = ""
  for (i = 0; i < len; i++) {
    p = sentence()
    if (length(line) + length(p) > 72 && line != "") { out = out line "\n"; line = p }
    else line = (line == "") ? p : line " " p
  }
  return out line "\n"
}
function message(subject,   m, i, np) {
  m = subject "\n"
  np = 1 + rnd(3)
  for (i = 0; i < np; i++) m = m "\n" paragraph()
  if (rnd(3) == 0) { i = rnd(nauthors); m = m "\nSigned-off-by: " names[i] " <" mails[i] ">\n" }
  return m
}
function header(ref, subject,   a, msg) {
  # twenty years of history, whatever its size
  t += 1 + rnd(span)
  a = rnd(nauthors)
  msg = message(subject)
  printf "commit %s\nmark :%d\nauthor %s <%s> %d +0000\ncommitter %s <%s> %d +0000\ndata %d\n%s",
    ref, c, names[a], mails[a], t - rnd(3000), names[a], mails[a], t, length(msg), msg
}
# The new text of a file; on a topic it is kept, so that the merge brings it into main. A central
# file is as long as in a real project: the changing line follows a body that stays, so each of its
# diffs reads a blob of real size.
function touch(path,   text) {
  text = c " " word()
  printf "M 644 inline %s\ndata <<EOM\n%s%s\nEOM\n", path, body[path], text
  if (cur < 0) return
  if (!((cur, path) in ttext)) tfiles[cur] = tfiles[cur] " " path
  ttext[cur, path] = text
}
# The files that every part of the project goes through.
function central() {
  if (rnd(18) == 0) touch("src/revision.c")
  if (rnd(25) == 0) touch("Makefile")
  if (rnd(40) == 0) touch("src/cache.h")
}
# The lasting body of a central file: n lines of code-shaped text.
function code_body(n,   i, out) {
  out = ""
  for (i = 0; i < n; i++)
    out = out "static int " word() "_" word() "_" i "(struct " word() " *" word() ") { return " i "; }\n"
  return out
}
# The notes of a tag, as long as real release notes, with a signature block as signed tags carry.
function release_notes(k,   m, i, np) {
  m = "Release " k "\n"
  np = 6 + rnd(10)
  for (i = 0; i < np; i++) m = m "\n" paragraph()
  m = m "-----BEGIN PGP SIGNATURE-----\n\n"
  for (i = 0; i < 13; i++) m = m sprintf("%064x\n", rnd(2147483647) * 2147483647 + rnd(2147483647))
  return m "-----END PGP SIGNATURE-----\n"
}
function lane_ref(i) { return "refs/heads/topic/" lanename[i] }
function open_topic(   slot) {
  slot = (nfree > 0) ? free[--nfree] : nslots++
  active[nact++] = slot
  serial++
  lanename[slot] = areas[rnd(nareas)] "-" serial
  left[slot] = (rnd(10) == 0) ? 40 + rnd(260) : 2 + rnd(12)
  header(lane_ref(slot), areas[rnd(nareas)] ": start " word() " " word())
  printf "from :%d\n", mainhead
  cur = slot
  touch("src/" areas[slot % nareas] "/lane" slot ".c")
  printf "\n"
  head[slot] = c
  cur = -1
}
function merge_topic(k,   slot, n, i, paths) {
  slot = active[k]
  header("refs/heads/main", "Merge branch '\''topic/" lanename[slot] "'\''")
  printf "merge :%d\n", head[slot]
  # the merge takes the side of the topic in its own files, and joins both sides in the central
  # ones, which main changed too
  n = split(tfiles[slot], paths, " ")
  for (i = 1; i <= n; i++) {
    printf "M 644 inline %s\ndata <<EOM\n%s%s%s\nEOM\n", paths[i], body[paths[i]], ttext[slot, paths[i]],
      (paths[i] ~ /lane/) ? "" : " " c
    delete ttext[slot, paths[i]]
  }
  tfiles[slot] = ""
  printf "\n"
  mainhead = c
  active[k] = active[--nact]
  free[nfree++] = slot
}
function main_commit() {
  header("refs/heads/main", areas[rnd(nareas)] ": " word() " " word() " " word())
  touch("src/" areas[rnd(nareas)] "/main" rnd(50) ".c")
  central()
  # the commit that the next tag is going to name brings its release notes
  if (c >= nexttag && ntagged < ntags) touch("Documentation/RelNotes/" (ntagged + 1) ".txt")
  printf "\n"
  mainhead = c
}
function topic_commit(k,   slot) {
  slot = active[k]
  cur = slot
  header(lane_ref(slot), areas[slot % nareas] ": " word() " " word())
  if (rnd(40) == 0) printf "merge :%d\n", mainhead
  touch("src/" areas[slot % nareas] "/lane" slot ".c")
  central()
  printf "\n"
  head[slot] = c
  left[slot]--
  cur = -1
}
BEGIN {
  seed = 20240611
  cur = -1
  t = 1200000000
  span = int(2 * 20 * 365 * 86400 / n); if (span < 2) span = 2
  nwords = split("the a of to in for on with cache index graph lane commit tree blob pack " \
    "reader writer parser buffer queue worker thread lock path file branch merge rebase tag " \
    "remote fetch push config option error message test build fix add remove rename move " \
    "update handle check read write open close parse format print scan walk sort filter map " \
    "reduce flush sync wait retry fail succeed allow deny keep drop skip", words, " ")
  for (i = 1; i <= nwords; i++) words[i - 1] = words[i]
  nareas = split("core net ui db io log auth cli docs build tests http ssh diff refs odb " \
    "config pack index mailmap", areas, " ")
  for (i = 1; i <= nareas; i++) areas[i - 1] = areas[i]
  nf = split("Ada Ben Cleo Dan Eva Finn Gia Hugo Ines Jon Kai Lena Milo Nora Omar Pia Quinn " \
    "Rosa Sami Tara", first, " ")
  nl = split("Arden Brook Calder Dale Ellis Frost Grove Hale Ives Jarvis Keene Lowe Marsh Noble " \
    "Oakes", last, " ")
  nauthors = nf * nl
  for (i = 0; i < nauthors; i++) {
    names[i] = first[i % nf + 1] " " last[int(i / nf) + 1]
    mails[i] = tolower(first[i % nf + 1]) "." tolower(last[int(i / nf) + 1]) "@example.org"
  }
  tagstep = int(n / (ntags + 1)); if (tagstep < 1) tagstep = 1
  nexttag = tagstep
  ntagged = 0
  body["src/revision.c"] = code_body(1200)
  body["Makefile"] = code_body(600)
  body["src/cache.h"] = code_body(400)
  c = 1
  header("refs/heads/main", "Initial import")
  touch("README")
  # diff drivers, as real projects name them for their sources
  printf "M 644 inline .gitattributes\ndata <<EOM\n*.c diff=cpp\n*.h diff=cpp\n*.txt diff\nEOM\n"
  printf "\n"
  mainhead = 1
  for (c = 2; c <= n; c++) {
    # open lanes rise to WIDEST at three fifths of the history, then fall to three fifths of
    # it: a project keeps many branches open at its tip
    f = c / n
    shape = (f < 0.6) ? f / 0.6 : 1 - 0.4 * (f - 0.6) / 0.4
    target = 4 + int((widest - 4) * shape)
    if (nact > target) { merge_topic(rnd(nact)); }
    else if (nact < target && rnd(2) == 0) open_topic()
    else if (nact == 0 || rnd(100) < 15) main_commit()
    else {
      k = rnd(nact)
      if (left[active[k]] <= 0) merge_topic(k); else topic_commit(k)
    }
    if (mainhead == c && c >= nexttag && ntagged < ntags) {
      ntagged++
      nexttag += tagstep
      msg = release_notes(ntagged)
      printf "tag v%d.%d.%d\nfrom :%d\ntagger %s <%s> %d +0000\ndata %d\n%s\n",
        int(ntagged / 100), int(ntagged / 10) % 10, ntagged % 10, c, names[0], mails[0], t,
        length(msg), msg
    }
  }
}' | git fast-import --quiet --active-branches=1024
# Merged topics are mostly deleted, as a project does; one in twenty stays behind.
git commit-graph write --reachable
git for-each-ref --merged main --format='%(refname)' refs/heads/topic | awk 'NR % 20 != 0 { print "delete " $0 }' |
  git update-ref --stdin
# Remote-tracking copies of every branch, as a clone has them.
git for-each-ref --format='%(refname:strip=2) %(objectname)' refs/heads | while read -r name oid; do
  echo "update refs/remotes/origin/$name $oid"
done | git update-ref --stdin
git config remote.origin.url /nonexistent
git config remote.origin.fetch '+refs/heads/*:refs/remotes/origin/*'
git pack-refs --all
# One pack in the order git writes it (commits first, newest first), as a clone or a gc leaves it.
git repack -adq
if [ "${BLOOM:-0}" = 1 ]; then git commit-graph write --reachable --changed-paths
else git commit-graph write --reachable; fi
git symbolic-ref HEAD refs/heads/main
