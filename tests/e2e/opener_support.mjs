// The system's opener played by a stand-in xdg-open, for the end-to-end tests that start a
// launcher with it first on PATH.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

// A stand-in xdg-open in dir (which the caller removes), for a launcher's environment `env`.
// Each run records, under its own process id, its descriptors, its /proc status and its
// arguments, then names itself in `started`; when the fifo `release` exists it blocks on it (a
// handler running in the foreground) and then ends with the code in `exit-code` (0 when there
// is none).
export function fakeOpener(dir) {
  const bin = path.join(dir, "bin");
  fs.mkdirSync(bin);
  const script = path.join(bin, "xdg-open");
  // The script becomes a plain `sh -c`, so that the shell's descriptor on the script file is not
  // among what is recorded; and the records are written through `exec >`, because a redirection
  // of a single command makes the shell keep a copy of its standard output while it runs. The
  // shell reads its own status with its builtins: a `cat` would read it while the shell forks
  // for it, which the shell does with every signal blocked.
  fs.writeFileSync(
    script,
    `#!/bin/sh
exec /bin/sh -c '
d="$KELMOR_FAKE_OPENER_DIR"
exec > "$d/$$.fds"
ls /proc/$$/fd
exec > "$d/$$.status"
while IFS= read -r line; do printf "%s\\n" "$line"; done < /proc/$$/status
exec > "$d/$$.args"
printf "%s\\n" "$@"
exec >> "$d/started"
echo $$
exec > /dev/null
if [ -p "$d/release" ]; then read line < "$d/release"; fi
code=0
if [ -f "$d/exit-code" ]; then code=$(cat "$d/exit-code"); fi
exit "$code"
' xdg-open "$@"
`,
    { mode: 0o755 },
  );
  const started = () =>
    fs.existsSync(path.join(dir, "started"))
      ? fs.readFileSync(path.join(dir, "started"), "utf8").split("\n").filter(Boolean).map(Number)
      : [];
  return {
    dir,
    env: { PATH: `${bin}:${process.env.PATH}`, KELMOR_FAKE_OPENER_DIR: dir },
    started,
    // The next run blocks until release() is called.
    hold() {
      fs.rmSync(path.join(dir, "release"), { force: true });
      execFileSync("mkfifo", [path.join(dir, "release")]);
    },
    release() {
      fs.writeFileSync(path.join(dir, "release"), "go\n");
      fs.rmSync(path.join(dir, "release"), { force: true });
    },
    exitWith(code) {
      fs.writeFileSync(path.join(dir, "exit-code"), `${code}\n`);
    },
    record(pid) {
      const read = (what) => fs.readFileSync(path.join(dir, `${pid}.${what}`), "utf8");
      return { fds: read("fds"), status: read("status"), args: read("args") };
    },
  };
}
