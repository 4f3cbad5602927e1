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
  // The notices stay above the dialog and usable by pointer.
  let madeInert = [];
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
  const holdKeyboard = (modal) => {
    madeInert = [...doc.body.children].filter((e) => e !== modal && e.id !== 'notice-stack' && !e.hasAttribute('inert'));
    for (const element of madeInert) element.setAttribute('inert', '');
    doc.addEventListener('keydown', keepTabInDialog, true);
    focusInDialog();
  };
  const releaseKeyboard = () => {
    for (const element of madeInert) element.removeAttribute('inert');
    madeInert = [];
    doc.removeEventListener('keydown', keepTabInDialog, true);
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
        '<div class="modal-card" role="alertdialog" aria-modal="true" tabindex="-1">' +
        `<div class="modal-mark">${mark}</div>` +
        `<h2 class="modal-title">${escapeHtml(t('rejectTitle'))}</h2>` +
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
    }
    const elementId = `notice-${String(noticeId).replace(/[^A-Za-z0-9_-]/g, '')}`;
    for (let old = byId(elementId); old; old = byId(elementId)) old.remove();
    const kind = ['info', 'warn', 'error'].includes(notice.kind) ? notice.kind : 'info';
    const mono = notice.mono ? `<div class="notice-mono">${escapeHtml(notice.mono)}</div>` : '';
    const card = elementFrom(
      doc,
      `<div id="${elementId}" class="notice notice-${kind}" role="${kind === 'info' ? 'status' : 'alert'}" lang="${page.languageTag()}">` +
        `<div class="notice-title">${escapeHtml(notice.title)}</div>` +
        `<div class="notice-body">${escapeHtml(notice.body)}</div>${mono}` +
        `<button class="notice-close" type="button">${escapeHtml(t('noticeClose'))}</button>` +
        '</div>',
    );
    card.querySelector('.notice-close').addEventListener('click', () => card.remove());
    stack.appendChild(card);
    // When the cards outgrow the window the stack scrolls; the newest stays in view.
    stack.scrollTop = stack.scrollHeight;
  };
}
