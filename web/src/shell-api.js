// The page's side of the window shell: a thin wrapper over window.launcherShell, which the
// shell injects before any script of the page runs.

function launcherShell() {
  const shell = globalThis.window?.launcherShell;
  if (!shell) throw new Error('launcher shell unavailable');
  return shell;
}

// Calls a launcher command with a JSON object; resolves with its answer, rejects with its
// error text.
export async function invoke(command, args = {}) {
  return launcherShell().invoke(command, args);
}

// Registers a handler for a named event; the handler receives { event, id, payload }.
export async function listen(event, handler) {
  return launcherShell().listen(event, handler);
}

// The page's own window, `main`.
export function getCurrentWindow() {
  return {
    label: 'main',
    setTitle: async (title) => launcherShell().setTitle(title),
  };
}
