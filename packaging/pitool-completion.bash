# Bash completion for pitool: its commands, each command's options, the
# sample names, and file names, Pi and GRA files first where a picture is
# read (names matched by extension in any case; directories always offered).

# COMPREPLY: the files and directories that begin with $1 and end in one of
# the extensions after it (lower case), or every file when none is given.
_pitool_files() {
  local cur=$1 f lower ext candidates
  shift
  COMPREPLY=()
  # One name a line, taken as it is: no splitting at blanks, no globbing.
  mapfile -t candidates < <(compgen -f -- "$cur")
  for f in "${candidates[@]}"; do
    if [ -d "$f" ] || [ $# -eq 0 ]; then
      COMPREPLY+=("$f")
      continue
    fi
    lower=${f,,}
    for ext in "$@"; do
      if [[ $lower == *."$ext" ]]; then
        COMPREPLY+=("$f")
        break
      fi
    done
  done
  # Directories get their slash and odd names their quoting, as for any
  # file name; outside a completion (a test) there is nothing to set.
  compopt -o filenames 2>/dev/null
  return 0
}

_pitool() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=
  [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  if [ "$COMP_CWORD" -eq 1 ]; then
    COMPREPLY=($(compgen -W "info topng frompng togra load sample thumbnail view register unregister help --help --version" -- "$cur"))
    return 0
  fi

  local command=${COMP_WORDS[1]} options=
  case $command in
    info) options="-j --jobs --json" ;;
    topng) options="-o -r --recursive -j --jobs --screen --tone --no-aspect --fast --small" ;;
    frompng) options="--comment --pos --transparent --aspect --colours" ;;
    togra) options="--lead" ;;
    load) options="--x --y --tone --flags --buffer-len --align-skip --counted --then-tone --vram-in --vram-out --png" ;;
    thumbnail) options="-s" ;;
    view) options="-r --recursive -s -n --tone --screen --sort --reverse --no-wrap" ;;
    sample) options= ;;
    *) return 0 ;;
  esac
  local with_value=" -o -j --jobs -s -n --tone --sort --comment --pos --transparent --aspect --colours --lead --x --y --flags --buffer-len --align-skip --then-tone --vram-in --vram-out --png "

  # The value of the option just before.
  case $prev in
    -o)
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      compopt -o filenames 2>/dev/null
      return 0
      ;;
    --vram-in | --vram-out) _pitool_files "$cur" vram; return 0 ;;
    --png) _pitool_files "$cur" png; return 0 ;;
    --sort)
      [[ $command == view ]] && mapfile -t COMPREPLY < <(compgen -W "name natural mtime size" -- "$cur")
      return 0
      ;;
  esac
  if [[ $with_value == *" $prev "* ]]; then
    return 0  # a number or a text: nothing to offer
  fi

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
    return 0
  fi

  # Which operand this word is: the words before it, less options and
  # their values.
  local operand=0 i word
  for ((i = 2; i < COMP_CWORD; ++i)); do
    word=${COMP_WORDS[i]}
    if [[ $word == -?* ]]; then
      [[ $with_value == *" $word "* ]] && ((++i))
    else
      ((++operand))
    fi
  done

  case $command:$operand in
    sample:0) COMPREPLY=($(compgen -W "sunset shapes document skyline emblem" -- "$cur")) ;;
    sample:*) _pitool_files "$cur" pi ;;
    frompng:0) _pitool_files "$cur" png ;;
    frompng:*) _pitool_files "$cur" pi ;;
    togra:0) _pitool_files "$cur" pi ;;
    togra:*) _pitool_files "$cur" gra ;;
    thumbnail:0) _pitool_files "$cur" pi gra ;;
    thumbnail:*) _pitool_files "$cur" png ;;
    *) _pitool_files "$cur" pi gra ;;
  esac
  return 0
}
complete -F _pitool pitool
