// The launcher's tray icon as a user reaches it: the context menu opened by a real click on the
// embedded icon and an item chosen by a click on it.
import { waitUntil, windowFacts } from "./launcher.mjs";

// The X windows of the launcher's process that are mapped.
export async function visibleWindows(launcher) {
  return launcher.desktop.search(["--onlyvisible", "--pid", String(launcher.process.process.pid)]);
}

// Opens the icon's context menu and waits for it to show; answers its X window.
//
// On this desktop a press that comes soon after the icon has appeared can be lost (the launcher
// sees neither it nor a tooltip for the pointer resting there), so a press that opened no menu
// is repeated. Each press has its own generous bound; one that lands while a slow menu is just
// opening closes it, and the next press opens it again.
export async function openMenu(launcher, icon) {
  const before = new Set(await visibleWindows(launcher));
  for (let press = 1; ; press++) {
    await launcher.desktop.x("xdotool", ["mousemove", "--window", icon, "8", "8", "click", "3"]);
    try {
      return await waitUntil("the tray menu to open", 10_000, async () =>
        (await visibleWindows(launcher)).find((id) => !before.has(id)), 100);
    } catch (error) {
      if (press === 6) throw error;
    }
  }
}

// Opens the icon's context menu and clicks the item at that position (1 = first) of its three
// equal rows. A click goes to the menu that is there, where keys typed too soon after it opens
// would go to whatever had the keyboard before.
export async function chooseFromMenu(launcher, icon, position) {
  const menu = await openMenu(launcher, icon);
  const { width, height } = await windowFacts(launcher.desktop, menu);
  const y = Math.round((height * (2 * position - 1)) / 6);
  await launcher.desktop.x("xdotool", ["mousemove", "--window", menu, String(Math.round(width / 2)), String(y), "click", "1"]);
}
