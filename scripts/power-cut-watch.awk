# Reads the trace of a conversion (strace -f -y) in the power-cut machine and cuts the power at
# the NTH whole line that matches PATTERN: every process but this one stops at once, and the line
# "PELAGROVE-CUT point" on the console tells the host to kill the machine.
#   PATTERN=REGEX NTH=N awk -f power-cut-watch.awk TRACE
# strace splits a call that another process interrupts into "<unfinished ...>" and
# "<... NAME resumed>"; the two halves are joined first, so that a call counts once it returned.
{
  line = $0
  pid = $1
  if (line ~ /<unfinished \.\.\.>$/) {
    sub(/ *<unfinished \.\.\.>$/, "", line)
    pending[pid] = line
    next
  }
  if (line ~ /^[0-9]+ +<\.\.\. [a-z0-9_]+ resumed>/) {
    rest = line
    sub(/^[0-9]+ +<\.\.\. [a-z0-9_]+ resumed>/, "", rest)
    line = pending[pid] rest
    delete pending[pid]
  }
  if (line !~ ENVIRON["PATTERN"]) next
  if (++seen == ENVIRON["NTH"] + 0) {
    system("kill -STOP -1; echo PELAGROVE-CUT point >/dev/ttyS0")
    exit
  }
}
