"""Samples quorvel.exe's CPU time and context switches (all threads) and
wineserver's CPU time over the given seconds; prints one line."""
import os
import sys
import time


def pids(name):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmd = f.read().split(b"\0")
        except OSError:
            continue
        if any(part.endswith(name.encode()) for part in cmd[:2]):
            found.append(entry)
    return found


def sample(pid):
    ticks = switches = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/stat") as f:
            # The command sits in parentheses and may hold spaces.
            fields = f.read().rsplit(")", 1)[1].split()
        ticks += int(fields[11]) + int(fields[12])
        with open(f"/proc/{pid}/task/{task}/status") as f:
            for line in f:
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    switches += int(line.split()[1])
    return ticks, switches


seconds = float(sys.argv[1])
app = pids("quorvel.exe")
server = pids("wineserver")
if not app:
    sys.exit("quorvel.exe is not running")
t0, s0 = sample(app[0])
w0 = sample(server[0])[0] if server else 0
time.sleep(seconds)
t1, s1 = sample(app[0])
w1 = sample(server[0])[0] if server else 0
hz = os.sysconf("SC_CLK_TCK")
print(f"quorvel.exe idle over {seconds:.0f} s: CPU {100 * (t1 - t0) / hz / seconds:.2f}% of a core, "
      f"{(s1 - s0) / seconds:.1f} context switches a second; wineserver CPU {100 * (w1 - w0) / hz / seconds:.2f}%")
