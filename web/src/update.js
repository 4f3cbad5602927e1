// Self-update from the page: the silent automatic flow and the status screen's button.
import { failureText, isNonEmptyText } from './html.js';

const shownErrorLength = 90;

// The launcher's error text as the button shows it: without a leading "Error:" and the
// blanks after it, cut after 90 UTF-16 code units.
export function shownUpdateError(text) {
  return text.replace(/^Error:\s*/, '').slice(0, shownErrorLength);
}

export function installUpdate(page) {
  const { state, shell } = page;
  const t = (key) => page.translate(key);

  // Acts on #update only if it exists at that moment. The button is a live region from the
  // moment it is drawn (a region that appears with its change is not read), so a screen reader
  // reads each new label; the failure of an update the user asked for (`urgent`) at once. A
  // label that stays the same is not set again, so a periodic check is not read again.
  function labelButton(text, enabled, { urgent = false } = {}) {
    const button = page.doc.getElementById('update');
    if (!button) return;
    button.setAttribute('aria-live', urgent ? 'assertive' : 'polite');
    if (button.textContent !== text) button.textContent = text;
    page.setControlEnabled(button, enabled);
  }

  page.autoUpdate = async () => {
    if (state.updateBusy) return;
    state.updateBusy = true;
    try {
      const version = await shell.invoke('check_update', {});
      if (isNonEmptyText(version)) await shell.invoke('install_update', {});
    } catch {
      // Silent by design: the next tick or the button tries again.
    } finally {
      state.updateBusy = false;
    }
    // Nothing was installed (an installation ends the launcher). A status screen drawn while
    // this ran could not check for itself and still says "checking"; label it afresh.
    if (state.currentScreen === 'status') page.checkForUpdate();
  };

  page.checkForUpdate = async () => {
    if (state.updateBusy) return;
    const seq = ++state.updateCheckSeq;
    try {
      const version = await shell.invoke('check_update', {});
      if (state.updateBusy || state.updateCheckSeq !== seq) return;
      labelButton(t(isNonEmptyText(version) ? 'update' : 'latestVersion'), true);
    } catch {
      labelButton(t('updateCheckFailed'), true);
    }
  };

  page.runManualUpdate = async () => {
    if (state.updateBusy) return;
    state.updateBusy = true;
    state.updateCheckSeq += 1;
    labelButton(t('checkingUpdate'), false);
    try {
      const version = await shell.invoke('check_update', {});
      if (!isNonEmptyText(version)) {
        labelButton(t('latestVersion'), false);
      } else {
        labelButton(t('downloadingUpdate'), false);
        await shell.invoke('install_update', {});
        labelButton(t('restarting'), false);
      }
    } catch (failure) {
      const shown = shownUpdateError(failureText(failure));
      labelButton(shown ? `${t('updateFailed')}: ${shown}` : t('updateFailed'), false, { urgent: true });
    }
    state.updateBusy = false;
    page.timers.setTimeout(() => {
      const button = page.doc.getElementById('update');
      if (button) page.setControlEnabled(button, true);
      page.checkForUpdate();
    }, 1800);
  };
}
