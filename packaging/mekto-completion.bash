# Bash completion for mekto: its options (/K /S /G /D /T /C, as on MS-DOS;
# /S and /T take their number in the same word), then the input pattern
# (GRA files, or Pi files after /D; directories always offered) and, in
# convert mode, the output directory. Pictures are looked at with
# `pitool view`, completed by pitool's own completion.

# pitool's completion, beside this one, has the file filter.
if ! declare -F _pitool_files >/dev/null; then
  for _mekto_pitool in "${BASH_SOURCE[0]%/*}/pitool" "${BASH_SOURCE[0]%/*}/pitool-completion.bash"; do
    if [ -r "$_mekto_pitool" ]; then
      . "$_mekto_pitool"
      break
    fi
  done
  unset _mekto_pitool
fi

_mekto() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  # Options, and which operand this word is.
  local show_pi=0 operand=0 i word
  for ((i = 1; i < COMP_CWORD; ++i)); do
    word=${COMP_WORDS[i]}
    case $word in
      [/-][dD]) show_pi=1 ;;
      [/-]*) ;;
      *) ((++operand)) ;;
    esac
  done
  if [[ $cur == [/-]* ]]; then
    local typed=${cur/#-//}
    COMPREPLY=($(compgen -W "/C /D /G /K /S /T" -- "${typed^^}"))
    # /S and /T take their number in the same word.
    [[ ${COMPREPLY[0]} == /[ST] && ${#COMPREPLY[@]} -eq 1 ]] && compopt -o nospace 2>/dev/null
    return 0
  fi
  case $operand in
    0)
      if [ $show_pi -eq 1 ]; then _pitool_files "$cur" pi; else _pitool_files "$cur" gra; fi
      ;;
    1)
      [ $show_pi -eq 1 ] && return 0  # mode D takes no output directory
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      compopt -o filenames 2>/dev/null
      ;;
  esac
  return 0
}
complete -F _mekto mekto
