// Assembles the page from its parts around one state and one window-shell API, so that a
// test can build a fresh page over a fake shell and a fake clock.
import { supportedLocales } from './texts.js';
import { languageTag, translateIn } from './locale.js';
import { installFocus } from './focus.js';
import { installLogin } from './login.js';
import { installStatus } from './status.js';
import { installDialogs } from './dialogs.js';
import { installEvents, engineEventNames } from './events.js';
import { installUpdate } from './update.js';

const statusCheckInterval = 300_000;
const autoUpdateInterval = 600_000;

const globalTimers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
};

export function createState() {
  return {
    supportedLocales,
    currentLocale: 'ko',
    engineStatus: null,
    currentScreen: 'login',
    appVersion: '?',
    updateBusy: false,
    updateCheckSeq: 0,
    pendingOrgs: null,
  };
}

// shell: { invoke, listen, getCurrentWindow }; document and window: the page's own.
export function createPage({ shell, document, window, timers = globalTimers }) {
  const page = { shell, doc: document, win: window, timers, state: createState(), app: null };
  page.translate = (key, values) => translateIn(page.state.currentLocale, key, values);
  // The language tag of the texts drawn now; blocks carry it so the style sheet picks each
  // language's fonts and line breaking, and keep it when the page's language changes later.
  page.languageTag = () => languageTag(page.state.currentLocale);
  page.applyDocumentLanguage = () => {
    page.doc.documentElement.lang = page.languageTag();
  };
  page.applyWindowTitle = () => {
    try {
      Promise.resolve(shell.getCurrentWindow().setTitle(page.translate('launcherTitle'))).catch(() => {});
    } catch {
      // The title is cosmetic; the page works without it.
    }
  };
  installFocus(page);
  installLogin(page);
  installStatus(page);
  installDialogs(page);
  installEvents(page);
  installUpdate(page);
  return page;
}

// The start-up sequence, in its order.
export function startPage(page) {
  const { state, shell, timers } = page;
  page.app = page.doc.getElementById('app');

  const checkWhileStatusShows = () => {
    if (state.currentScreen === 'status') page.checkForUpdate();
  };
  timers.setInterval(checkWhileStatusShows, statusCheckInterval);
  page.win.addEventListener('focus', checkWhileStatusShows);

  state.pendingOrgs = null;

  engineEventNames.forEach((name, index) => {
    Promise.resolve(shell.listen(name, page.engineEventHandlers[index])).catch(() => {});
  });

  page.autoUpdate();
  timers.setInterval(() => page.autoUpdate(), autoUpdateInterval);

  shell
    .invoke('app_version', {})
    .then((version) => {
      if (typeof version !== 'string') return;
      state.appVersion = version;
      if (state.currentScreen === 'status') page.refreshStatus();
    })
    .catch(() => {});

  page.applyWindowTitle();
  page.applyDocumentLanguage();
  page.renderLogin();
  return page;
}
