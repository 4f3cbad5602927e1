// Where the keyboard's focus goes when the page takes away the element that holds it, and what
// assistive technology is told: names, descriptions and live regions.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { answerWith, failWith, settle, startOnStatusScreen, startTestPage, tr } from './harness.mjs';

const orgs = [
  { id: 'o1', name: 'Alpha', locale: 'ko' },
  { id: 'o2', name: 'Beta' },
  { id: 'o3', name: 'Gamma', locale: 'en' },
];

// A button pressed from the keyboard: it has the focus, and Enter or Space clicks it.
async function press(t, selector) {
  const element = typeof selector === 'string' ? t.$(selector) : selector;
  element.focus();
  element.click();
  await settle();
}

// The web engine moves the focus to the body when the element holding it is disabled; jsdom
// does not (nor does it blur a disabled element), so a test moves it there, through an element
// that it removes again.
function blurIfDisabled(t) {
  if (!t.doc.activeElement?.disabled) return;
  const sink = t.doc.createElement('input');
  t.doc.body.append(sink);
  sink.focus();
  sink.remove();
  assert.equal(t.doc.activeElement, t.doc.body);
}

const focused = (t) => t.doc.activeElement?.id || t.doc.activeElement?.className || t.doc.activeElement?.tagName;

async function fourNotices(t) {
  await t.emit('engine-root-changed', { ok: false, error: 'e' });
  await t.emit('engine-connector-activated', { label: 'L', connectionRef: 'c1' });
  await t.emit('engine-safety-number', { safetyNumber: '1 2' });
  await t.emit('engine-mirror-complete', { connectionRef: 'c1', tables: 1, rows: 2 });
}

describe('the focus after the reject dialog', () => {
  const cases = [
    {
      title: 'goes back to the element that had it',
      before: (t) => t.$('#wsbtn').focus(),
      behind: async () => {},
      expected: 'wsbtn',
    },
    {
      title: 'goes to the screen’s first control when nothing had it',
      before: () => {},
      behind: async () => {},
      expected: 'dbloc',
    },
    {
      title: 'goes to the same control of a screen drawn anew behind the dialog',
      before: (t) => t.$('#logout').focus(),
      behind: (t) => t.emit('engine-status', { loggedIn: true, rejected: true, orgLocale: 'en' }),
      expected: 'logout',
    },
    {
      title: 'goes to the first control of another screen drawn behind the dialog',
      before: (t) => t.$('#logout').focus(),
      behind: (t) => t.emit('engine-status', { loggedIn: false, rejected: true }),
      expected: 'apple',
    },
  ];
  for (const { title, before, behind, expected } of cases) {
    test(title, async () => {
      const t = await startOnStatusScreen();
      before(t);
      await t.emit('engine-status', { loggedIn: true, rejected: true });
      assert.equal(focused(t), 'reject-retry');
      await behind(t);
      await t.emit('engine-status', { loggedIn: t.state.currentScreen === 'status', orgLocale: t.state.engineStatus.orgLocale });
      assert.equal(t.$('#reject-modal'), null);
      assert.equal(focused(t), expected);
    });
  }

  test('a focus on a notice comes back to it, once the notices are no longer inert', async () => {
    const t = await startOnStatusScreen();
    await fourNotices(t);
    const close = t.$('#notice-safety-number .notice-close');
    close.focus();
    await t.emit('engine-status', { loggedIn: true, rejected: true });
    await t.emit('engine-status', { loggedIn: true });
    assert.equal(t.doc.activeElement, close);
  });
});

describe('the focus in the workspace menu', () => {
  async function menuWithFocusOn(name) {
    const t = await startOnStatusScreen({ orgId: 'o2' });
    await press(t, '#wsbtn');
    await t.emit('engine-org-select', { orgs });
    [...t.doc.querySelectorAll('.ws-combo-item')].find((item) => item.textContent === name).focus();
    return t;
  }

  test('a workspace picked with Enter leaves the focus on the combo button', async () => {
    const t = await menuWithFocusOn('Gamma');
    await press(t, t.doc.activeElement);
    assert.equal(t.$('#ws-combo-menu').hidden, true);
    assert.equal(t.shell.pending('select_org').args.orgId, 'o3');
    assert.equal(focused(t), 'wsbtn');
    // The engine confirms the workspace in its language: the screen is drawn anew in English.
    await t.emit('engine-status', { loggedIn: true, orgId: 'o3', orgName: 'Gamma', orgLocale: 'en' });
    assert.equal(t.text('#logout'), 'Log out');
    assert.equal(focused(t), 'wsbtn');
  });

  test('a new list keeps the focus on the same workspace, or gives it to the combo button', async () => {
    const t = await menuWithFocusOn('Beta');
    await t.emit('engine-org-select', { orgs: [...orgs].reverse() });
    assert.equal(t.doc.activeElement.textContent, 'Beta');
    await t.emit('engine-org-select', { orgs: [orgs[0]] });
    assert.equal(focused(t), 'wsbtn');
  });

  test('an empty list gives the focus on an entry to the combo button', async () => {
    const t = await menuWithFocusOn('Beta');
    await t.emit('engine-org-select', { orgs: [] });
    assert.equal(t.text('#ws-combo-menu'), tr('noWorkspaces'));
    assert.equal(focused(t), 'wsbtn');
  });

  test('the menu is named by its button; the current workspace is the selected option', async () => {
    const t = await menuWithFocusOn('Beta');
    assert.equal(t.$('#ws-combo-menu').getAttribute('aria-labelledby'), 'wsbtn');
    assert.deepEqual(
      [...t.doc.querySelectorAll('.ws-combo-item')].map((item) => item.getAttribute('aria-selected')),
      ['false', 'true', 'false'],
    );
  });
});

describe('the focus after a notice is closed', () => {
  const cases = [
    ['the next card', '#notice-connector-c1', 'notice-safety-number'],
    ['the card before it, for the last card', '#notice-mirror-done-c1', 'notice-safety-number'],
  ];
  for (const [title, card, expected] of cases) {
    test(`goes to ${title}`, async () => {
      const t = await startOnStatusScreen();
      await fourNotices(t);
      await press(t, `${card} .notice-close`);
      assert.equal(t.$(card), null);
      assert.ok(t.doc.activeElement.classList.contains('notice-close'));
      assert.equal(t.doc.activeElement.closest('.notice').id, expected);
    });
  }

  test('goes to the screen’s first control after the last one', async () => {
    const t = await startTestPage();
    await t.emit('engine-safety-number', { safetyNumber: '1 2' });
    await press(t, '.notice-close');
    assert.equal(t.$('.notice'), null);
    assert.equal(focused(t), 'apple');
  });

  test('stays on a card that a newer notice of the same id replaces', async () => {
    const t = await startOnStatusScreen();
    await fourNotices(t);
    t.$('#notice-root-changed .notice-close').focus();
    await t.emit('engine-root-changed', { ok: false, error: 'again' });
    assert.equal(t.doc.activeElement, t.$('#notice-root-changed .notice-close'));
  });

  test('each card’s button is described by the card’s title', async () => {
    const t = await startOnStatusScreen();
    await fourNotices(t);
    for (const card of t.doc.querySelectorAll('.notice')) {
      const described = t.doc.getElementById(card.querySelector('.notice-close').getAttribute('aria-describedby'));
      assert.equal(described, card.querySelector('.notice-title'));
    }
  });
});

describe('the focus when a screen is drawn anew', () => {
  test('log-out gives it to the first control of the sign-in screen', async () => {
    const t = await startOnStatusScreen();
    t.shell.responders.engine_logout = answerWith(null);
    await press(t, '#logout');
    assert.equal(t.state.currentScreen, 'login');
    assert.equal(focused(t), 'apple');
  });

  test('the back link gives it to the button that opens the e-mail form', async () => {
    const t = await startTestPage();
    await press(t, '#email');
    await press(t, '#em-back');
    assert.equal(focused(t), 'email');
  });

  test('an expired session on the status screen gives it to the sign-in screen’s first control', async () => {
    const t = await startOnStatusScreen();
    t.$('#wsbtn').focus();
    await t.emit('engine-status', { sessionExpired: true });
    assert.equal(focused(t), 'apple');
  });

  test('a sign-in gives it to the status screen’s first control; at start-up it is left alone', async () => {
    const t = await startTestPage();
    assert.equal(t.doc.activeElement, t.doc.body);
    Object.assign(t.shell.responders, { password_login: answerWith({ jwt: 'j' }), start_engine: answerWith(null) });
    await press(t, '#email');
    await press(t, '#pw-toggle');
    t.type('#em-input', 'kim@example.com');
    t.type('#pw-input', 'pw');
    await t.pressEnter('#pw-input');
    assert.equal(t.state.currentScreen, 'status');
    assert.equal(focused(t), 'dbloc');
  });
});

describe('the focus on a button that its own call disables', () => {
  test('comes back to a sign-in button when its call fails', async () => {
    const t = await startTestPage();
    await press(t, '#google');
    blurIfDisabled(t);
    t.shell.pending('google_login').fail('denied');
    await settle();
    assert.equal(focused(t), 'google');
  });

  test('comes back to the send button when the code request fails', async () => {
    const t = await startTestPage();
    await press(t, '#email');
    t.type('#em-input', 'kim@example.com');
    await press(t, '#em-send');
    blurIfDisabled(t);
    t.shell.pending('email_login_request').fail('rate_limited');
    await settle();
    assert.equal(focused(t), 'em-send');
  });

  test('comes back to the update button once it is enabled again', async () => {
    const t = await startOnStatusScreen();
    t.shell.responders.check_update = failWith('error sending request');
    await t.clock.advance(0);
    await press(t, '#update');
    blurIfDisabled(t);
    assert.equal(t.$('#update').disabled, true);
    await t.clock.advance(1800);
    assert.equal(focused(t), 'update');
  });

  test('a screen drawn while the button waits takes the focus as if the button had it', async () => {
    const t = await startTestPage();
    await press(t, '#apple');
    blurIfDisabled(t);
    await t.emit('engine-status', { loggedIn: true });
    assert.equal(focused(t), 'dbloc');
  });
});

describe('names and live regions', () => {
  test('the reject dialog is named by its title and described by its reason', async () => {
    const t = await startOnStatusScreen();
    await t.emit('engine-status', { loggedIn: true, rejected: true, rejectReason: 'elsewhere' });
    const card = t.$('.modal-card');
    assert.equal(t.doc.getElementById(card.getAttribute('aria-labelledby')).textContent, tr('rejectTitle'));
    assert.equal(t.doc.getElementById(card.getAttribute('aria-describedby')).textContent, 'elsewhere');
  });

  test('the message line is polite for a sent code and assertive for a failure', async () => {
    const t = await startTestPage();
    const live = () => t.$('#msg').getAttribute('aria-live');
    assert.equal(live(), 'polite');
    assert.equal(t.$('#msg').getAttribute('aria-atomic'), 'true');
    await press(t, '#email');
    assert.equal(live(), 'polite');
    t.shell.responders.email_login_request = answerWith(null);
    t.type('#em-input', 'kim@example.com');
    await t.pressEnter('#em-input');
    assert.equal(t.text('#msg'), tr('codeSent'));
    assert.equal(live(), 'polite');
    t.shell.responders.email_login_verify = failWith('invalid_code');
    t.type('#em-code', '123456');
    await t.pressEnter('#em-code');
    assert.equal(t.text('#msg'), `${tr('emailLoginFailed')}: invalid_code`);
    assert.equal(live(), 'assertive');
    t.page.renderLogin(tr('sessionExpiredMsg'));
    assert.equal(live(), 'assertive', 'a screen drawn with a message');
    assert.equal(t.$('#msg').getAttribute('role'), 'alert', 'a message drawn with its screen is read as it appears');
    t.page.setMessage(tr('codeSent'), { progress: true });
    assert.deepEqual([t.$('#msg').getAttribute('role'), live()], [null, 'polite']);
  });

  test('the update button is a live region from its drawing, assertive for a failure the user asked for', async () => {
    const t = await startOnStatusScreen();
    const live = () => t.$('#update').getAttribute('aria-live');
    assert.equal(live(), 'polite');
    t.shell.responders.check_update = failWith('error sending request');
    t.dom.window.dispatchEvent(new t.dom.window.Event('focus'));
    await settle();
    assert.equal(t.text('#update'), tr('updateCheckFailed'));
    assert.equal(live(), 'polite');
    await press(t, '#update');
    assert.equal(t.text('#update'), `${tr('updateFailed')}: error sending request`);
    assert.equal(live(), 'assertive');
    t.shell.responders.check_update = answerWith(null);
    await t.clock.advance(1800);
    assert.equal(t.text('#update'), tr('latestVersion'));
    assert.equal(live(), 'polite');
  });
});
