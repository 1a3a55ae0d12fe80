# Sourced by the guest's init and by com-links.sh. keeping_rig_folders ROOT STASH COMMAND... runs
# COMMAND, which mounts over parts of the host's tree at ROOT (scratch space over /tmp, /var/lib),
# without hiding the folders the rig runs from (HIL_KEEP, colon-separated: its checkout, its build
# tree; a checkout under /tmp, say): each is held aside under STASH first, and bound back at its
# own path after, where the rig's commands name it.
keeping_rig_folders() {
  keep_root=$1
  keep_stash=$2
  shift 2
  each_rig_folder hold_rig_folder
  "$@"
  each_rig_folder put_back_rig_folder
}

each_rig_folder() {
  keep_index=0
  IFS=:
  for keep_folder in $HIL_KEEP; do
    unset IFS
    keep_index=$((keep_index + 1))
    "$1"
  done
  unset IFS
}

hold_rig_folder() {
  mkdir -p "$keep_stash/$keep_index"
  mount -o bind "$keep_root$keep_folder" "$keep_stash/$keep_index"
}

put_back_rig_folder() {
  mkdir -p "$keep_root$keep_folder"
  mount -o bind "$keep_stash/$keep_index" "$keep_root$keep_folder"
}
