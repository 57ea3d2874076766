# Shared by the completions of the nimbrel tools: file names whose extension
# is one the library reads (any case), and folders to walk into.
_nimbrel_sound_files()
{
    local cur=$1 f
    local exts='wav|wave|bwf|rf64|bw64|w64|aif|aiff|aifc|au|snd|raw|pcm|gsm|vox|paf|fap|svx|8svx|16sv|iff|nist|sph|voc|ircam|sf|mat|mat4|mat5|pvf|xi|htk|sds|avr|wavex|sd2|flac|caf|wve|prc|ogg|oga|opus|mpc'
    local IFS=$'\n'
    COMPREPLY=()
    for f in $(compgen -f -- "$cur"); do
        if [[ -d $f ]]; then
            COMPREPLY+=("$f/")
        elif [[ ${f,,} =~ \.($exts)$ ]]; then
            COMPREPLY+=("$f")
        fi
    done
    compopt -o filenames -o nospace 2>/dev/null
    local g
    for g in "${COMPREPLY[@]}"; do
        # a space after a file name, none after a folder
        [[ $g == */ ]] || { compopt +o nospace 2>/dev/null; break; }
    done
}
