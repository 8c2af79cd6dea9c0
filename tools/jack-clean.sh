#!/usr/bin/env bash
# Clears what JACK servers that did not end cleanly left in /dev/shm.  A
# server killed with its clients (a test that stopped at a failed assertion,
# a run cut short) keeps its entry in JACK's shared registry, and after eight
# such entries every new server is refused ("Too many servers already
# active").  Only done while no JACK server runs on the machine, so a live
# server's registry is never touched.
set -u
if pgrep -x jackd >/dev/null 2>&1 || pgrep -x jackdbus >/dev/null 2>&1; then
  exit 0
fi
rm -f /dev/shm/jack-shm-registry /dev/shm/jack_sem.* 2>/dev/null
rm -rf /dev/shm/jack_db-* 2>/dev/null
find /dev/shm -maxdepth 1 -name 'jack_*' \( -type s -o -type f \) -delete 2>/dev/null
exit 0
