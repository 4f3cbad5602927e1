// The sign-in screen and the e-mail form, with their sign-in flows.
import { escapeHtml, failureText } from './html.js';
import { appleGlyph, googleGlyph } from './glyphs.js';

const brandBlock = '<div class="brand"><img class="wordmark" src="/Logo_Kelmor.svg" alt="KELMOR"></div>';
const sixDigits = /^[0-9]{6}$/;

function signInToken(answer) {
  const jwt = answer && typeof answer === 'object' ? answer.jwt : undefined;
  return typeof jwt === 'string' && jwt !== '' ? jwt : null;
}

// A member of the sign-in answer that is present and not null (the empty text counts).
function answerMember(answer, name) {
  const value = answer[name];
  return value === undefined || value === null ? null : value;
}

export function installLogin(page) {
  const { state, shell } = page;
  const t = (key, values) => page.translate(key, values);
  const byId = (id) => page.doc.getElementById(id);

  // The message line is a live region: a screen reader reads a failure at once and a progress
  // message (the code was sent) once it has finished what it is saying. A screen drawn with a
  // message (a session that expired) shows it as an alert, which is read as it appears; a live
  // region is read only for what changes in it afterwards.
  page.setMessage = (text, { progress = false } = {}) => {
    const line = byId('msg');
    if (!line) return;
    line.removeAttribute('role');
    line.setAttribute('aria-live', progress ? 'polite' : 'assertive');
    line.textContent = text;
    line.lang = page.languageTag();
  };

  // While a button's call runs it is disabled and shows that it works (a spinner beside its
  // label); its action ignores every further press, by click and by Enter alike. A button
  // pressed from the keyboard gets the focus back when it is enabled again.
  const setBusy = (button, on) => {
    page.setControlEnabled(button, !on);
    button.classList.toggle('busy', on);
    if (on) button.setAttribute('aria-busy', 'true');
    else button.removeAttribute('aria-busy');
  };
  const isBusy = (button) => button.classList.contains('busy');

  // Hands a signed-in session to the engine and shows the status screen.
  async function startSession(answer, fallbackEmail, missingTokenMessage) {
    const jwt = signInToken(answer);
    if (!jwt) throw new Error(missingTokenMessage);
    const email = answerMember(answer, 'email') ?? fallbackEmail;
    await shell.invoke('start_engine', { jwt, email, name: answerMember(answer, 'name') });
    page.renderStatus();
  }

  // The sign-in screen; when it replaces a screen that held the focus, the focus goes to the
  // button of id `focusId`, else to the screen's first control.
  function drawLogin(message, focusId) {
    state.currentScreen = 'login';
    const placeFocus = page.drawScreen(
      `<div class="login" lang="${page.languageTag()}">${brandBlock}<div class="actions">` +
        `<button id="apple" class="oauth oauth-apple" type="button">${appleGlyph}<span>${escapeHtml(t('continueApple'))}</span></button>` +
        `<button id="google" class="oauth oauth-google" type="button">${googleGlyph}<span>${escapeHtml(t('continueGoogle'))}</span></button>` +
        `<button id="email" class="oauth oauth-email" type="button"><span>${escapeHtml(t('continueEmail'))}</span></button>` +
        `<div id="msg" class="msg-line"${message ? ' role="alert"' : ''} aria-live="${message ? 'assertive' : 'polite'}" aria-atomic="true">${message ? escapeHtml(message) : ''}</div>` +
        '<p class="terms"></p>' +
        '</div></div>',
    );
    page.app.querySelector('.terms').textContent = t('termsPrivacyConsent');
    byId('apple').addEventListener('click', () => page.signInWithApple());
    byId('google').addEventListener('click', () => page.signInWithGoogle());
    byId('email').addEventListener('click', () => page.renderEmailLogin());
    placeFocus(focusId ? byId(focusId) : null);
  }

  page.renderLogin = (message) => drawLogin(message);

  async function browserSignIn(buttonId, command, failureMessage) {
    const button = byId(buttonId);
    if (!button || isBusy(button)) return;
    const content = button.innerHTML;
    setBusy(button, true);
    button.innerHTML = `<span>${escapeHtml(t('signingInBrowser'))}</span>`;
    try {
      const answer = await shell.invoke(command, {});
      await startSession(answer, null, '세션 토큰을 받지 못했습니다.');
    } catch (failure) {
      setBusy(button, false);
      button.innerHTML = content;
      page.setMessage(failureMessage(failureText(failure)));
    }
  }

  page.signInWithApple = () =>
    browserSignIn('apple', 'apple_login', (text) =>
      text.includes('apple_not_configured') ? t('appleNotReady') : `${t('appleLoginFailed')}: ${text}`,
    );

  page.signInWithGoogle = () =>
    browserSignIn('google', 'google_login', (text) => `${t('googleLoginFailed')}: ${text}`);

  page.renderEmailLogin = () => {
    state.currentScreen = 'login';
    const e = (key) => escapeHtml(t(key));
    page.drawScreen(
      `<div class="login" lang="${page.languageTag()}">${brandBlock}<div class="actions">` +
        `<input id="em-input" class="email-input" type="email" placeholder="${e('emailPlaceholder')}" autocomplete="email">` +
        `<button id="em-send" class="oauth oauth-email" type="button">${e('sendCode')}</button>` +
        '<div id="em-code-row" class="field-row" hidden>' +
        `<input id="em-code" class="email-input" type="text" inputmode="numeric" placeholder="${e('codePlaceholder')}">` +
        `<button id="em-verify" class="oauth oauth-email" type="button">${e('verifyCode')}</button>` +
        '</div>' +
        '<div id="pw-row" class="field-row" hidden>' +
        `<input id="pw-input" class="email-input" type="password" placeholder="${e('pwPlaceholder')}" autocomplete="current-password">` +
        `<button id="pw-go" class="oauth oauth-email" type="button">${e('pwLogin')}</button>` +
        '</div>' +
        `<button id="pw-toggle" class="link" type="button">${e('pwLogin')}</button>` +
        `<button id="su-web" class="link" type="button">${e('signupOnWeb')}</button>` +
        `<button id="em-back" class="link" type="button">${e('backToLogin')}</button>` +
        '<div id="msg" class="msg-line" aria-live="polite" aria-atomic="true"></div>' +
        '</div></div>',
    );

    // These belong to this drawing of the form; drawing it again starts in code mode.
    let passwordMode = false;
    const emailInput = byId('em-input');
    const sendButton = byId('em-send');
    const codeRow = byId('em-code-row');
    const codeInput = byId('em-code');
    const verifyButton = byId('em-verify');
    const passwordRow = byId('pw-row');
    const passwordInput = byId('pw-input');
    const passwordButton = byId('pw-go');
    const toggle = byId('pw-toggle');
    const typedEmail = () => emailInput.value.trim();
    const onEnter = (input, action) =>
      input.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') action();
      });

    async function requestCode() {
      if (isBusy(sendButton)) return;
      const email = typedEmail();
      if (!email.includes('@')) return page.setMessage(t('emailPlaceholder'));
      setBusy(sendButton, true);
      try {
        await shell.invoke('email_login_request', { email, locale: state.currentLocale });
        codeRow.hidden = false;
        page.setMessage(t('codeSent'), { progress: true });
        codeInput.focus();
      } catch (failure) {
        page.setMessage(`${t('emailLoginFailed')}: ${failureText(failure)}`);
      }
      setBusy(sendButton, false);
    }

    async function submitCode() {
      if (isBusy(verifyButton)) return;
      const email = typedEmail();
      const code = codeInput.value.trim();
      if (!sixDigits.test(code)) return page.setMessage(t('codePlaceholder'));
      setBusy(verifyButton, true);
      try {
        const answer = await shell.invoke('email_login_verify', { email, code });
        await startSession(answer, email, 'no jwt');
      } catch (failure) {
        setBusy(verifyButton, false);
        page.setMessage(`${t('emailLoginFailed')}: ${failureText(failure)}`);
      }
    }

    function setPasswordMode(on) {
      passwordMode = on;
      passwordRow.hidden = !on;
      sendButton.hidden = on;
      codeRow.hidden = true;
      toggle.textContent = t(on ? 'useCodeInstead' : 'pwLogin');
      page.setMessage('');
      (on ? passwordInput : emailInput).focus();
    }

    async function submitPassword() {
      if (isBusy(passwordButton)) return;
      const email = typedEmail();
      const password = passwordInput.value;
      if (!email.includes('@')) return page.setMessage(t('emailPlaceholder'));
      if (password === '') return page.setMessage(t('pwPlaceholder'));
      setBusy(passwordButton, true);
      try {
        const answer = await shell.invoke('password_login', { email, password });
        await startSession(answer, email, 'no jwt');
      } catch (failure) {
        setBusy(passwordButton, false);
        page.setMessage(failureText(failure).includes('no_account') ? t('errNoAccount') : t('errPwBadTryWeb'));
      }
    }

    // Back on the sign-in screen, the focus is on the button that opened this form.
    byId('em-back').addEventListener('click', () => drawLogin(undefined, 'email'));
    sendButton.addEventListener('click', requestCode);
    onEnter(emailInput, requestCode);
    verifyButton.addEventListener('click', submitCode);
    onEnter(codeInput, submitCode);
    toggle.addEventListener('click', () => setPasswordMode(!passwordMode));
    passwordButton.addEventListener('click', submitPassword);
    onEnter(passwordInput, submitPassword);
    byId('su-web').addEventListener('click', () => {
      shell.invoke('open_signup', { locale: state.currentLocale }).catch(() => page.setMessage(t('errOpenBrowser')));
    });
    emailInput.focus();
  };
}
