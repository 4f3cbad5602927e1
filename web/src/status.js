// The status screen: account, version, root folder, update button and the workspace menu.
import { escapeHtml, textField } from './html.js';
import { chevronDown } from './glyphs.js';

export function installStatus(page) {
  const { state, shell } = page;
  const t = (key, values) => page.translate(key, values);
  const doc = page.doc;
  const byId = (id) => doc.getElementById(id);
  const status = (name) => textField(state.engineStatus, name);

  page.setText = (selector, text) => {
    const element = doc.querySelector(selector);
    if (element) element.textContent = text;
  };

  page.renderStatus = () => {
    state.currentScreen = 'status';
    const e = (key) => escapeHtml(t(key));
    // Replacing a screen that held the focus, the same control keeps it (a redraw for a new
    // language), else the screen's first control takes it.
    const placeFocus = page.drawScreen(
      `<div class="launcher" lang="${page.languageTag()}">` +
        '<div class="logo"><img class="wordmark" src="/Logo_Kelmor.svg" alt="KELMOR"></div>' +
        `<button id="dbloc" class="dbloc" type="button"><div class="dbloc-label">${e('dbRootLabel')}</div>` +
        '<div id="ws-path" class="dbloc-path" title=""></div></button>' +
        `<button id="update" class="pill" type="button" aria-live="polite" disabled>${e('checkingUpdate')}</button>` +
        '<div class="foot">' +
        '<div id="ws-combo" class="ws-combo">' +
        `<button id="wsbtn" class="ws-combo-btn" type="button" aria-haspopup="listbox" aria-expanded="false" title="${e('workspaceSelectTitle')}">` +
        `<span id="ws-combo-name" class="ws-combo-name">${e('workspacePlaceholder')}</span>${chevronDown}</button>` +
        '<div id="ws-combo-menu" class="ws-combo-menu" role="listbox" aria-labelledby="wsbtn" hidden></div>' +
        '</div>' +
        '<div id="account" class="account">-</div>' +
        `<button id="logout" class="link" type="button">${e('logout')}</button>` +
        '<div id="ver" class="ver"></div>' +
        '</div></div>',
    );
    byId('update').addEventListener('click', () => page.runManualUpdate());
    byId('logout').addEventListener('click', () => page.performLogout());
    byId('wsbtn').addEventListener('click', (event) => {
      event.stopPropagation();
      page.toggleWorkspaceMenu();
    });
    byId('dbloc').addEventListener('click', () => page.openRootFolder());
    doc.addEventListener('keydown', page.onWorkspaceMenuKey);
    page.refreshStatus();
    placeFocus();
    page.checkForUpdate();
    if (state.pendingOrgs !== null) {
      page.openWorkspaceMenu();
      page.renderWorkspaceList(state.pendingOrgs);
      state.pendingOrgs = null;
    }
  };

  page.refreshStatus = () => {
    if (state.currentScreen !== 'status' || state.engineStatus === null) return;
    page.setText('#account', status('email') || status('name') || '-');
    const version = state.appVersion;
    page.setText('#ver', version === '?' || version === '' ? '' : `v${version}`);
    const root = status('root');
    page.setText('#ws-path', root || '—');
    byId('ws-path')?.setAttribute('title', root);
    page.setText('#ws-combo-name', status('orgName') || t('workspacePlaceholder'));
    byId('wsbtn')?.setAttribute('title', t('workspaceSelectTitle'));
  };

  page.performLogout = async () => {
    try {
      await shell.invoke('engine_logout', {});
    } catch {
      // Signed out on the page all the same: the engine may not be running.
    }
    state.engineStatus = null;
    page.renderLogin();
  };

  page.openRootFolder = () => {
    const root = status('root');
    if (root) shell.invoke('open_folder', { path: root }).catch(() => {});
  };

  const loadingLine = (key) => `<div class="ws-combo-loading">${escapeHtml(t(key))}</div>`;

  page.toggleWorkspaceMenu = () => {
    const menu = byId('ws-combo-menu');
    if (!menu) return;
    if (menu.hidden) page.loadWorkspaceMenu();
    else page.closeWorkspaceMenu();
  };

  const listenForOutsideClicks = () => page.timers.setTimeout(() => doc.addEventListener('click', page.onOutsideClick), 0);

  page.loadWorkspaceMenu = () => {
    const menu = byId('ws-combo-menu');
    if (!menu) return;
    menu.innerHTML = loadingLine('loadingEllipsis');
    menu.hidden = false;
    page.setWorkspaceMenuOpen(true);
    shell.invoke('list_orgs', {}).catch(() => {
      const current = byId('ws-combo-menu');
      if (current && !current.hidden) current.innerHTML = loadingLine('comboLoadFailed');
    });
    listenForOutsideClicks();
  };

  page.openWorkspaceMenu = () => {
    const menu = byId('ws-combo-menu');
    if (menu) menu.hidden = false;
    page.setWorkspaceMenuOpen(true);
    listenForOutsideClicks();
  };

  // A focus on one of the menu's entries goes back to the combo button.
  page.closeWorkspaceMenu = () => {
    const menu = byId('ws-combo-menu');
    const focusInMenu = Boolean(menu?.contains(doc.activeElement));
    if (menu) menu.hidden = true;
    if (focusInMenu) byId('wsbtn')?.focus();
    page.setWorkspaceMenuOpen(false);
    doc.removeEventListener('click', page.onOutsideClick);
  };

  page.setWorkspaceMenuOpen = (on) => {
    byId('ws-combo')?.classList.toggle('open', on);
    byId('wsbtn')?.setAttribute('aria-expanded', on ? 'true' : 'false');
  };

  // One function object, so the document holds it at most once.
  page.onOutsideClick = (event) => {
    const combo = byId('ws-combo');
    if (combo && !combo.contains(event.target)) page.closeWorkspaceMenu();
  };

  // Keys while the menu shows: Escape closes it and gives the focus back to the combo button;
  // the arrow keys (and Home, End) move the focus along its entries, round at the ends.
  // One function object, so the document holds it at most once.
  page.onWorkspaceMenuKey = (event) => {
    const menu = byId('ws-combo-menu');
    if (!menu || menu.hidden || byId('reject-modal')) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      page.closeWorkspaceMenu();
      byId('wsbtn')?.focus();
      return;
    }
    const items = [...menu.querySelectorAll('.ws-combo-item')];
    if (items.length === 0 || !['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(event.key)) return;
    event.preventDefault();
    const at = items.indexOf(doc.activeElement);
    let next;
    if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = items.length - 1;
    else if (at < 0) next = event.key === 'ArrowDown' ? 0 : items.length - 1;
    else next = (at + (event.key === 'ArrowDown' ? 1 : -1) + items.length) % items.length;
    items[next].focus();
  };

  page.renderWorkspaceList = (orgs) => {
    const menu = byId('ws-combo-menu');
    if (!menu) return;
    const entries = Array.isArray(orgs) ? orgs : [];
    if (entries.length === 0) {
      const focusInMenu = menu.contains(doc.activeElement);
      menu.innerHTML = loadingLine('noWorkspaces');
      if (focusInMenu) byId('wsbtn')?.focus();
      return;
    }
    const activeId = status('orgId');
    // A new list while an entry has the focus: the focus stays on that workspace, or goes back
    // to the combo button when the list no longer holds it.
    const focusedId = menu.contains(doc.activeElement) ? doc.activeElement.getAttribute('data-org-id') : null;
    menu.innerHTML = entries
      .map((entry) => {
        const id = textField(entry, 'id');
        const name = textField(entry, 'name');
        const active = activeId !== '' && id === activeId;
        return (
          `<button class="ws-combo-item${active ? ' active' : ''}" role="option" aria-selected="${active}" type="button" data-org-id="${escapeHtml(id)}" ` +
          `data-org-name="${escapeHtml(name)}" data-org-locale="${escapeHtml(textField(entry, 'locale'))}">${escapeHtml(name)}</button>`
        );
      })
      .join('');
    for (const item of menu.querySelectorAll('.ws-combo-item')) {
      item.addEventListener('click', (event) => {
        event.stopPropagation();
        const orgId = item.getAttribute('data-org-id');
        const orgName = item.getAttribute('data-org-name');
        const orgLocale = item.getAttribute('data-org-locale') || null;
        page.closeWorkspaceMenu();
        page.setText('#ws-combo-name', orgName);
        shell.invoke('select_org', { orgId, orgName, orgLocale }).catch(() => {});
      });
    }
    menu.hidden = false;
    page.setWorkspaceMenuOpen(true);
    if (focusedId !== null) {
      const items = [...menu.querySelectorAll('.ws-combo-item')];
      page.focusFirstOf(items.find((item) => item.getAttribute('data-org-id') === focusedId), byId('wsbtn'));
    }
  };
}
