// Where the keyboard's focus goes when the page itself takes away the element that holds it:
// a screen drawn anew, a control disabled while its call runs, a card or a menu removed. Left
// alone, the focus would fall to the document's body, and a keyboard or screen-reader user
// would lose the place.

const focusable = 'button, input, select, textarea, a[href], [tabindex]';

// Whether the element can take the focus, as far as the page's own markup decides it (no
// layout needed): connected, enabled, not hidden and not inert.
export function canTakeFocus(element) {
  return Boolean(
    element &&
      element.isConnected &&
      element.matches(focusable) &&
      !element.disabled &&
      !element.closest('[hidden], [inert]'),
  );
}

// The first control under root that Tab would reach.
export function firstControl(root) {
  if (!root) return null;
  return [...root.querySelectorAll(focusable)].find((e) => canTakeFocus(e) && e.getAttribute('tabindex') !== '-1') ?? null;
}

export function installFocus(page) {
  const doc = page.doc;

  // True when no element holds the focus (it is on the body).
  page.focusIsLost = () => !doc.activeElement || doc.activeElement === doc.body;

  // Focuses the first candidate that can take the focus; false when none could.
  page.focusFirstOf = (...candidates) => {
    const target = candidates.find(canTakeFocus);
    if (!target) return false;
    target.focus();
    return doc.activeElement === target;
  };

  // The screen's first control.
  page.focusScreen = () => page.focusFirstOf(firstControl(page.app));

  // A control that held the focus when the page disabled it: the web engine moves the focus to
  // the body then, and it comes back when the control is enabled again.
  let dropped = null;

  page.setControlEnabled = (control, enabled) => {
    if (!enabled) {
      if (!control.disabled && doc.activeElement === control) dropped = control;
      control.disabled = true;
      return;
    }
    control.disabled = false;
    if (dropped !== control) return;
    dropped = null;
    if (page.focusIsLost()) control.focus();
  };

  // Draws a screen into #app. When the focus was on the screen that this one replaces (also on a
  // control of it that the page had disabled), the returned function gives it to the control
  // of the same id on the new screen, else to the first of `preferred` that can take it, else
  // to the screen's first control. A focus elsewhere (in the reject dialog, on a notice, or
  // nowhere at start-up) is left where it is.
  page.drawScreen = (markup) => {
    const active = doc.activeElement;
    let held = active && active !== doc.body && page.app.contains(active) ? active : null;
    if (!held && page.focusIsLost() && dropped && page.app.contains(dropped)) held = dropped;
    if (dropped && page.app.contains(dropped)) dropped = null;
    const heldId = held?.id ?? '';
    page.app.innerHTML = markup;
    return (...preferred) => {
      if (!held) return;
      page.focusFirstOf(heldId ? doc.getElementById(heldId) : null, ...preferred, firstControl(page.app));
    };
  };
}
