// The reject dialog (the account's engine runs on another PC) and the notice cards.
import { elementFrom, escapeHtml } from './html.js';
import { wordmarkSvg } from './wordmark.js';

export function installDialogs(page) {
  const { shell } = page;
  const t = (key, values) => page.translate(key, values);
  const doc = page.doc;
  const byId = (id) => doc.getElementById(id);

  // While the dialog shows, what lies behind it is inert (no focus, no pointer) and Tab keeps
  // the focus inside the dialog: on its button, or on the card while the button is disabled.
  // The notices lie behind it too: above them, the button that the focus is on is never
  // covered. When the dialog goes, the focus goes back to the element that had it, or to the
  // screen's first control when that element is gone.
  let madeInert = [];
  let focusBefore = null;
  const focusInDialog = () => {
    const retry = byId('reject-retry');
    if (retry && !retry.disabled) retry.focus();
    else doc.querySelector('#reject-modal .modal-card')?.focus();
  };
  const keepTabInDialog = (event) => {
    if (event.key !== 'Tab' || !byId('reject-modal')) return;
    event.preventDefault();
    focusInDialog();
  };
  const makeInert = (element) => {
    element.setAttribute('inert', '');
    madeInert.push(element);
  };
  const holdKeyboard = (modal) => {
    focusBefore = page.focusIsLost() ? null : doc.activeElement;
    for (const element of [...doc.body.children]) {
      if (element !== modal && !element.hasAttribute('inert')) makeInert(element);
    }
    doc.addEventListener('keydown', keepTabInDialog, true);
    focusInDialog();
  };
  const releaseKeyboard = () => {
    for (const element of madeInert) element.removeAttribute('inert');
    madeInert = [];
    doc.removeEventListener('keydown', keepTabInDialog, true);
    // A screen drawn anew behind the dialog may hold a control of the same id.
    const sameId = focusBefore?.id ? byId(focusBefore.id) : null;
    if (page.focusIsLost()) page.focusFirstOf(focusBefore, sameId) || page.focusScreen();
    focusBefore = null;
  };

  page.showRejectModal = (reason) => {
    const open = byId('reject-modal');
    if (open) {
      const line = byId('reject-reason');
      if (line) line.textContent = reason;
      return;
    }
    const mark = wordmarkSvg({ fill: '#0915FF', width: 150, height: 13, extra: ' aria-hidden="true"' });
    const modal = elementFrom(
      doc,
      `<div id="reject-modal" class="modal-backdrop" lang="${page.languageTag()}">` +
        '<div class="modal-card" role="alertdialog" aria-modal="true" aria-labelledby="reject-title" aria-describedby="reject-reason" tabindex="-1">' +
        `<div class="modal-mark">${mark}</div>` +
        `<h2 id="reject-title" class="modal-title">${escapeHtml(t('rejectTitle'))}</h2>` +
        `<p id="reject-reason" class="modal-desc">${escapeHtml(reason)}</p>` +
        `<button id="reject-retry" class="modal-btn" type="button">${escapeHtml(t('retry'))}</button>` +
        '</div></div>',
    );
    doc.body.appendChild(modal);
    // A press on the backdrop leaves the focus where it is, in the dialog.
    modal.addEventListener('mousedown', (event) => {
      if (event.target === modal) event.preventDefault();
    });
    holdKeyboard(modal);
    const retry = modal.querySelector('#reject-retry');
    const card = modal.firstElementChild;
    const focusIsIdle = () => doc.activeElement === retry || doc.activeElement === card || doc.activeElement === doc.body;
    retry.addEventListener('click', async () => {
      const hadFocus = focusIsIdle();
      retry.disabled = true;
      retry.textContent = t('reconnecting');
      if (hadFocus) card.focus();
      try {
        await shell.invoke('engine_retry', {});
      } catch {
        // The button comes back either way; the next status tells how it went.
      }
      page.timers.setTimeout(() => {
        if (!retry.isConnected) return;
        retry.disabled = false;
        retry.textContent = t('retry');
        if (focusIsIdle()) retry.focus();
      }, 1500);
    });
  };

  page.hideRejectModal = () => {
    const modal = byId('reject-modal');
    if (!modal) return;
    modal.remove();
    releaseKeyboard();
  };

  page.showNotice = (noticeId, notice) => {
    let stack = byId('notice-stack');
    if (!stack) {
      stack = doc.createElement('div');
      stack.id = 'notice-stack';
      doc.body.appendChild(stack);
      if (byId('reject-modal')) makeInert(stack);
    }
    const elementId = `notice-${String(noticeId).replace(/[^A-Za-z0-9_-]/g, '')}`;
    let replacedHadFocus = false;
    for (let old = byId(elementId); old; old = byId(elementId)) {
      replacedHadFocus ||= old.contains(doc.activeElement);
      old.remove();
    }
    const kind = ['info', 'warn', 'error'].includes(notice.kind) ? notice.kind : 'info';
    const mono = notice.mono ? `<div class="notice-mono">${escapeHtml(notice.mono)}</div>` : '';
    const card = elementFrom(
      doc,
      `<div id="${elementId}" class="notice notice-${kind}" role="${kind === 'info' ? 'status' : 'alert'}" lang="${page.languageTag()}">` +
        `<div id="${elementId}.title" class="notice-title">${escapeHtml(notice.title)}</div>` +
        `<div class="notice-body">${escapeHtml(notice.body)}</div>${mono}` +
        `<button class="notice-close" type="button" aria-describedby="${elementId}.title">${escapeHtml(t('noticeClose'))}</button>` +
        '</div>',
    );
    const close = card.querySelector('.notice-close');
    close.addEventListener('click', () => closeNotice(card));
    stack.appendChild(card);
    // When the cards outgrow the window the stack scrolls; the newest stays in view.
    stack.scrollTop = stack.scrollHeight;
    if (replacedHadFocus) close.focus();
  };

  // A card closed with the focus on it hands the focus to the next card's button, else to the
  // one before it, else to the screen's first control.
  function closeNotice(card) {
    const hadFocus = card.contains(doc.activeElement) || page.focusIsLost();
    const closeOf = (element) => element?.querySelector('.notice-close');
    const next = closeOf(card.nextElementSibling);
    const previous = closeOf(card.previousElementSibling);
    card.remove();
    if (hadFocus) page.focusFirstOf(next, previous) || page.focusScreen();
  }
}
