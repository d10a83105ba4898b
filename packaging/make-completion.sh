#!/bin/sh
# Writes quorvel-cli's bash completion from its own --help:
#   make-completion.sh QUORVEL-CLI TEMPLATE OUTPUT
# From the help it takes every option it names, which options take a value
# (a definition line "  --mode MODE  ..."), the one-word names of their
# values (the table rows "  0 bilinear  ...", the "("pad" also names ..."
# notes, and literal values such as "--sizes windows"), aliases ("(or
# --color)") and the image extensions of "Every FILE must end in ...".
# It stops with an error when the help no longer reads that way.
set -eu
cli=$1 template=$2 output=$3

"$cli" --help | awk -v template="$template" '
  function add(list, word) { return index(" " list " ", " " word " ") ? list : (list == "" ? word : list " " word) }
  {
    line = $0
    while (match(line, /--[a-z][a-z-]*/)) {
      options = add(options, substr(line, RSTART, RLENGTH)); line = substr(line, RSTART + RLENGTH)
    }
  }
  # A definition line: the option at column 3, then a value or a name for one.
  /^  --[a-z]/ {
    current = $1; alias = ""
    if ($2 ~ /^[A-Z]+$/) takes[current] = 1
    else if ($2 ~ /^[a-z]+$/ && $0 ~ /^  --[a-z-]+ [a-z]+  /) { takes[current] = 1; values[current] = add(values[current], $2) }
    if (match($0, /\(or --[a-z-]+\)/)) {
      alias = substr($0, RSTART + 4, RLENGTH - 5); aliases[alias] = current; takes[alias] = takes[current]
    }
    next
  }
  /^[^ ]/ { current = "" }
  # A value row under it: its number, then its name up to two spaces.
  current != "" && /^      +[0-9]+ [a-z]/ {
    name = $0; sub(/^ +[0-9]+ /, "", name); sub(/  .*/, "", name)
    if (name !~ / /) values[current] = add(values[current], name)
    next
  }
  current != "" && /^      +\("[a-z]+" also names/ {
    name = $0; sub(/^ +\("/, "", name); sub(/".*/, "", name); values[current] = add(values[current], name)
  }
  # The accepted extensions, from "must end in" up to ", as for".
  /must end in/ { inext = 1 }
  inext {
    line = $0; stop = sub(/, as for.*/, "", line)
    while (match(line, /\.[a-z0-9]+/)) {
      ext = substr(line, RSTART + 1, RLENGTH - 1); line = substr(line, RSTART + RLENGTH)
      pattern = ""
      for (i = 1; i <= length(ext); i++) {
        c = substr(ext, i, 1); u = toupper(c)
        pattern = pattern (c == u ? c : "[" c u "]")
      }
      extensions = extensions (extensions == "" ? "" : "|") pattern
    }
    if (stop) inext = 0
  }
  END {
    for (o in aliases) values[o] = values[aliases[o]]
    if (options == "" || extensions == "" || values["--mode"] == "") {
      print "make-completion.sh: quorvel-cli --help no longer reads as expected" > "/dev/stderr"; exit 1
    }
    n = split(options, list, " ")
    for (i = 1; i <= n; i++) {
      o = list[i]
      if (values[o] != "")
        cases = cases "        " o ")\n            COMPREPLY=($(compgen -W \x27" values[o] "\x27 -- \"$cur\"))\n            return\n            ;;\n"
      if (takes[o]) arguments = arguments (arguments == "" ? "        " : "|") o
    }
    sub(/\n$/, "", cases)
    while ((getline t < template) > 0) {
      if (t == "@VALUE_CASES@") { print cases; continue }
      sub(/@ARGUMENT_OPTIONS@/, arguments, t)
      sub(/@OPTIONS@/, options, t)
      sub(/@EXTENSIONS@/, extensions, t)
      print t
    }
  }' > "$output.tmp"
mv "$output.tmp" "$output"
