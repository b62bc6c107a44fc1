# shellcheck shell=bash
# Listings written by hand, read through a stand-in file_list: lines that no
# real folder here can give (negative sizes, times past 2038, the longest
# names) and a NULL listing.
setup() {
  # Where the UDR module is declared, file_list_rows reads file_entries and
  # never calls file_list.
  if [ "$MODE" = udr ]; then
    echo "the parser serves the legacy declarations only"
    exit 77
  fi
  local long
  long=$(printf '€%.0s' $(seq 60))
  {
    printf 'f\t2147483647\t2147483647\tmax.bin\n'            # largest size, last time before 2038
    printf 'f\t-2147483648\t-2147483648\tafter-2038.bin\n'   # the low 32 bits of 2038-01-19 03:14:08
    printf 'f\t0\t-1\tlast.bin\n'                            # 2106-02-07 06:28:15
    printf 'f\t0\t0\tzero.bin\n'                             # a failed status query: unknown
    printf 'f\t0\t1\tempty.bin\n'                            # an empty file: known
    printf 'd\t4096\t1\ta\tb\n'                              # everything after the third tab is the name
    printf 'f\t7\t86400\t%s\n' "$long"                       # a line of 199 bytes
  } >listing.txt
  printf 'f\t1\t1\tcomplete\nf\t1\t1\tcut' >cut.txt
}
