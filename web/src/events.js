// The page's side of the engine's seven events.
import { flagField, textField } from './html.js';
import { normalizeLocale } from './locale.js';

const payloadOf = (event) => {
  const payload = event && typeof event === 'object' ? event.payload : undefined;
  return payload && typeof payload === 'object' && !Array.isArray(payload) ? payload : {};
};

const countText = (value) => (typeof value === 'number' && Number.isFinite(value) ? String(value) : '0');

export const engineEventNames = Object.freeze([
  'engine-status',
  'engine-org-select',
  'engine-self-update',
  'engine-root-changed',
  'engine-connector-activated',
  'engine-mirror-complete',
  'engine-safety-number',
]);

export function installEvents(page) {
  const { state } = page;
  const t = (key, values) => page.translate(key, values);

  function onStatus(event) {
    const status = payloadOf(event);
    state.engineStatus = status;
    const previousLocale = state.currentLocale;
    state.currentLocale = normalizeLocale(status.orgLocale);
    const localeChanged = state.currentLocale !== previousLocale;
    if (localeChanged) {
      page.applyWindowTitle();
      page.applyDocumentLanguage();
    }

    if (flagField(status, 'rejected')) page.showRejectModal(textField(status, 'rejectReason') || t('rejectReasonDefault'));
    else page.hideRejectModal();

    if (flagField(status, 'sessionExpired')) {
      page.hideRejectModal();
      if (state.currentScreen === 'login') page.setMessage(t('sessionExpiredMsg'));
      else page.renderLogin(t('sessionExpiredMsg'));
      return;
    }
    if (flagField(status, 'loggedIn')) {
      if (state.currentScreen !== 'status' || localeChanged) page.renderStatus();
      else page.refreshStatus();
    } else if (state.currentScreen !== 'login') {
      page.renderLogin();
    }
  }

  function onOrgSelect(event) {
    const { orgs } = payloadOf(event);
    const list = Array.isArray(orgs) ? orgs : [];
    if (state.currentScreen === 'status' && page.doc.getElementById('ws-combo-menu')) {
      page.openWorkspaceMenu();
      page.renderWorkspaceList(list);
    } else {
      state.pendingOrgs = list;
    }
  }

  function onRootChanged(event) {
    const payload = payloadOf(event);
    if (payload.ok !== false) return;
    page.showNotice('root-changed', {
      kind: 'error',
      title: t('rootChangeFailedTitle'),
      body: t('rootChangeFailedBody', { error: textField(payload, 'error') || t('unknownError') }),
    });
  }

  function onConnectorActivated(event) {
    const payload = payloadOf(event);
    const ref = textField(payload, 'connectionRef');
    const label = textField(payload, 'label');
    page.showNotice(`connector-${ref || label}`, {
      kind: 'warn',
      title: t('connectorActivatedTitle'),
      body: t('connectorActivatedBody', { label: label || ref || '?' }),
      mono: ref || undefined,
    });
  }

  function onMirrorComplete(event) {
    const payload = payloadOf(event);
    const ref = textField(payload, 'connectionRef');
    if (!ref) return;
    // The numbers go in before the engine's label, so that braces in the label stay as typed.
    page.showNotice(`mirror-done-${ref}`, {
      kind: 'info',
      title: t('mirrorCompleteTitle'),
      body: t('mirrorCompleteBody', { tables: countText(payload.tables), rows: countText(payload.rows), label: ref }),
    });
  }

  function onSafetyNumber(event) {
    const safetyNumber = textField(payloadOf(event), 'safetyNumber');
    if (!safetyNumber) return;
    page.showNotice('safety-number', {
      kind: 'warn',
      title: t('safetyNumberTitle'),
      body: t('safetyNumberBody'),
      mono: safetyNumber,
    });
  }

  // In the order of engineEventNames.
  page.engineEventHandlers = [
    onStatus,
    onOrgSelect,
    () => page.autoUpdate(),
    onRootChanged,
    onConnectorActivated,
    onMirrorComplete,
    onSafetyNumber,
  ];
}
