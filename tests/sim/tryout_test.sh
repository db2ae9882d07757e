#!/usr/bin/env bash
# The README's "Try the library" block, pasted into an interactive shell in tmux as a reader
# would: the server started with & must keep running (no stop for terminal input), the block
# must wait for it, hello must list the clients, and kill %1 must end the server.
#   tryout_test.sh README SIM_DIR EXAMPLES_DIR   (where ts3-sim-server and hello were built)
# The build lines of the block are left out (the build exists), and the server gets free ports
# instead of the fixed ones (the programs read it from the ready file the block waits for), so
# that runs beside other tests do not collide. Exit 77: skipped.
set -euo pipefail
readme=$1
sim_dir=$(cd "$2" && pwd)
examples_dir=$(cd "$3" && pwd)

if ! command -v tmux >/dev/null; then
  echo "SKIPPED: tmux is not installed (apt-get install tmux)"
  exit 77
fi

work=$(mktemp -d)
socket="$work/tmux.sock"
cleanup() {
  tmux -S "$socket" kill-server 2>/dev/null || true
  sleep 0.2  # the shell's last writes
  # A server the block failed to end must not outlive the test.
  if [ -n "${server_pid:-}" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work" || true; }
}
trap cleanup EXIT

# The block: from the line that starts the server to "kill %1".
block=$(awk '/^## Try the library/ {in_section = 1} in_section && /^```sh/ {in_block = 1; next}
             in_block && /^```/ {exit} in_block' "$readme" |
  sed -n '/ts3-sim-server.*&/,/^kill %1/p')
case "$block" in
  *"ts3-sim-server"*"&"*"kill %1"*) ;;
  *) echo "FAILED: no try-out block with a server in the background and kill %1 in $readme"; exit 1 ;;
esac

ready=$(sed -n 's/.*--ready-file \([^ ]*\).*/\1/p' <<<"$block" | head -n 1)
[ -n "$ready" ] || { echo "FAILED: the block's server has no --ready-file to wait for"; exit 1; }
port="\$(sed -n '1s/.*://p' $ready)"
block=$(printf '%s\n' "$block" |
  sed -e "s|ts3-sim-server |ts3-sim-server --port 0 --ft-port 0 |" \
      -e "s#examples/hello\\( \\|\$\\)#examples/hello $port\\1#" \
      -e "s|examples/list_clients |examples/list_clients --port $port |")

# The block's paths, build/..., lead into this build.
mkdir "$work/build"
ln -s "$sim_dir" "$work/build/sim"
ln -s "$examples_dir" "$work/build/examples"
printf '%s\necho "block ended: $?, server $!"\n' "$block" >"$work/block"

tmux -S "$socket" -f /dev/null new-session -d -x 200 -y 50 -c "$work" \
  "env -i HOME=$work HISTFILE= PATH=$PATH TERM=xterm PS1='$ ' bash --norc --noprofile -i"
tmux -S "$socket" load-buffer "$work/block"
tmux -S "$socket" paste-buffer -t 0

screen() { tmux -S "$socket" capture-pane -p -S -200 -t 0; }
# Bounded: a block that hangs fails after a minute.
for _ in $(seq 600); do
  if screen | grep -q '^block ended: '; then break; fi
  sleep 0.1
done
# The job's end is reported at the next prompt.
tmux -S "$socket" send-keys -t 0 'sleep 0.5; jobs; echo "jobs listed"' Enter
for _ in $(seq 300); do
  if screen | grep -q '^jobs listed'; then break; fi
  sleep 0.1
done
out=$(screen)
server_pid=$(sed -n 's/^block ended: .*, server \([0-9][0-9]*\)$/\1/p' <<<"$out" | head -n 1)
running=
if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then running=yes; fi

fail() {
  echo "FAILED: $1"
  echo "---- the block:"
  cat "$work/block"
  echo "---- the screen:"
  printf '%s\n' "$out"
  exit 1
}
grep -q '^block ended: ' <<<"$out" || fail "the block did not finish within a minute"
grep -q '^jobs listed' <<<"$out" || fail "the shell did not answer after the block"
grep -q 'Stopped' <<<"$out" && fail "the server was stopped by the terminal"
grep -q '^I am serveradmin' <<<"$out" || fail "hello did not log in"
grep -q 'Alice' <<<"$out" || fail "hello did not list the clients"
grep -qi 'refused\|error\|timed out' <<<"$out" && fail "an error was printed"
[ -z "$running" ] || fail "kill %1 did not end the server"
[ -z "$(ls "$work/build")" ] || [ "$(ls "$work/build")" = "$(printf 'examples\nsim')" ] ||
  fail "the server left a file behind: $(ls "$work/build")"
echo "the try-out block runs as pasted"
