# SPDX-License-Identifier: Apache-2.0
# What the image and release tests read in what the builds make: an ELF's
# machine, and an OCI image layout as a registry's client reads it (the
# list that index.json names, the manifest for a platform, its config and
# its one layer). Sourced.

# The ELF machine (e_machine) that each architecture's probe must have.
elf_machine_of() {  # ARCH
  case $1 in
    amd64) echo 62 ;;  # EM_X86_64
    arm64) echo 183 ;; # EM_AARCH64
  esac
}

# The machine that each architecture's release binaries are named by, as
# uname -m gives it.
uname_of() {  # ARCH
  case $1 in
    amd64) echo x86_64 ;;
    arm64) echo aarch64 ;;
  esac
}

# The ELF machine of FILE: e_machine, at byte 18.
elf_machine() {  # FILE
  od -An -tu2 -j18 -N2 "$1" | tr -d ' '
}

# The probes of the 32-bit doors into each architecture's kernel, which its
# release files hold beside its probe, each with its ELF class (byte 4: 1
# for 32-bit) and machine: i386 (EM_386), x32 (EM_X86_64, 32-bit) and 32-bit
# ARM (EM_ARM).
doors_of() {  # ARCH
  case $1 in
    amd64) echo confprobe-i386 confprobe-x32 ;;
    arm64) echo confprobe-arm ;;
  esac
}
elf_class_machine_of_door() {  # PROGRAM
  case $1 in
    confprobe-i386) echo "1 3" ;;
    confprobe-x32) echo "1 62" ;;
    confprobe-arm) echo "1 40" ;;
  esac
}
elf_class_machine() {  # FILE
  echo "$(od -An -tu1 -j4 -N1 "$1" | tr -d ' ') $(elf_machine "$1")"
}

# The file of the blob that DIGEST names in LAYOUT.
oci_blob() {  # LAYOUT DIGEST
  echo "$1/blobs/sha256/${2#sha256:}"
}

# The manifest of linux/ARCH's image in the list that LAYOUT's index names.
oci_manifest() {  # LAYOUT ARCH
  local list
  list=$(oci_blob "$1" "$(jq -r '.manifests[0].digest' "$1/index.json")")
  oci_blob "$1" "$(jq -r --arg arch "$2" \
    '.manifests[] | select(.platform.architecture == $arch) | .digest' "$list")"
}

# The ELF machine of /PROGRAM (confprobe unless given) in linux/ARCH's
# image, unpacked into DIR.
oci_machine() {  # LAYOUT ARCH DIR [PROGRAM]
  local layer program=${4:-confprobe}
  layer=$(oci_blob "$1" "$(jq -r '.layers[0].digest' "$(oci_manifest "$1" "$2")")")
  mkdir -p "$3"
  tar -xf "$layer" -C "$3" "$program" && elf_machine "$3/$program"
}
