import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { answerWith, failWith, startTestPage, tr } from './harness.mjs';

async function emailForm(responders) {
  const t = await startTestPage();
  Object.assign(t.shell.responders, responders);
  await t.click('#email');
  return t;
}

describe('sign-in screen', () => {
  test('draws the three buttons, an empty message line and the terms, in that order', async () => {
    const t = await startTestPage();
    const ids = [...t.doc.querySelectorAll('.login .actions > *')].map((e) => e.id || e.className);
    assert.deepEqual(ids, ['apple', 'google', 'email', 'msg', 'terms']);
    assert.equal(t.text('#apple span'), tr('continueApple'));
    assert.equal(t.text('#google span'), tr('continueGoogle'));
    assert.equal(t.text('#email span'), tr('continueEmail'));
    assert.equal(t.text('.terms'), tr('termsPrivacyConsent'));
    assert.equal(t.$('.brand img').getAttribute('src'), '/Logo_Kelmor.svg');
    assert.equal(t.$('.brand img').getAttribute('alt'), 'KELMOR');
    assert.equal(t.text('#msg'), '');
    assert.equal(t.state.currentScreen, 'login');
  });

  test('a message with markup characters is shown literally', async () => {
    const t = await startTestPage();
    t.page.renderLogin('<img src=x onerror=alert(1)> & "q"');
    assert.equal(t.text('#msg'), '<img src=x onerror=alert(1)> & "q"');
    assert.equal(t.$('#msg img'), null);
  });

  test('the e-mail form opens with the focus in the address field', async () => {
    const t = await emailForm();
    assert.equal(t.doc.activeElement, t.$('#em-input'));
  });

  test('the back link of the e-mail form returns to the sign-in screen', async () => {
    const t = await emailForm();
    assert.ok(t.$('#em-input'));
    await t.click('#em-back');
    assert.ok(t.$('#apple'));
    assert.equal(t.state.currentScreen, 'login');
  });
});

describe('e-mail code sign-in', () => {
  test('an address without an at sign asks for the e-mail and calls nothing', async () => {
    const t = await emailForm();
    t.type('#em-input', 'nobody.example.com');
    await t.click('#em-send');
    assert.equal(t.text('#msg'), tr('emailPlaceholder'));
    assert.equal(t.shell.callsOf('email_login_request').length, 0);
  });

  test('asking for a code sends the trimmed address and the locale, then reveals the code row', async () => {
    const t = await emailForm();
    t.type('#em-input', '  kim@example.com ');
    await t.pressEnter('#em-input');
    const call = t.shell.pending('email_login_request');
    assert.deepEqual(call.args, { email: 'kim@example.com', locale: 'ko' });
    assert.equal(t.$('#em-send').disabled, true);
    assert.equal(t.$('#em-code-row').hidden, true);
    call.answer('claim');
    await t.click(t.doc.body);
    assert.equal(t.$('#em-code-row').hidden, false);
    assert.equal(t.text('#msg'), tr('codeSent'));
    assert.equal(t.$('#em-send').disabled, false);
    assert.equal(t.doc.activeElement, t.$('#em-code'));
  });

  test('a refused code request shows the label and the error text and re-enables the button', async () => {
    const t = await emailForm({ email_login_request: failWith('rate_limited') });
    t.type('#em-input', 'kim@example.com');
    await t.click('#em-send');
    assert.equal(t.text('#msg'), `${tr('emailLoginFailed')}: rate_limited`);
    assert.equal(t.$('#em-send').disabled, false);
    assert.equal(t.$('#em-code-row').hidden, true);
  });

  test('codes that are not exactly six digits call nothing', async () => {
    const t = await emailForm();
    t.type('#em-input', 'kim@example.com');
    for (const code of ['12345', '1234567', '12a456', '', '１２３４５６', '12 456']) {
      t.type('#em-code', code);
      await t.click('#em-verify');
      assert.equal(t.text('#msg'), tr('codePlaceholder'), `code ${JSON.stringify(code)}`);
    }
    assert.equal(t.shell.callsOf('email_login_verify').length, 0);
  });

  test('six digits with blanks around them are sent without the blanks', async () => {
    const t = await emailForm();
    t.type('#em-input', 'kim@example.com');
    t.type('#em-code', ' 123456 ');
    await t.pressEnter('#em-code');
    assert.deepEqual(t.shell.pending('email_login_verify').args, { email: 'kim@example.com', code: '123456' });
    assert.equal(t.$('#em-verify').disabled, true);
  });

  const answers = [
    ['an empty email text is passed on', { jwt: 'tok', email: '', name: 'Kim' }, { jwt: 'tok', email: '', name: 'Kim' }],
    ['no email key gives the typed address', { jwt: 'tok', name: 'Kim' }, { jwt: 'tok', email: 'kim@example.com', name: 'Kim' }],
    ['a null email gives the typed address', { jwt: 'tok', email: null, name: null }, { jwt: 'tok', email: 'kim@example.com', name: null }],
    ['the service address wins', { jwt: 'tok', email: 'k@corp.example', passwordSet: true }, { jwt: 'tok', email: 'k@corp.example', name: null }],
  ];
  for (const [title, answer, expected] of answers) {
    test(`a verified code hands the session to the engine: ${title}`, async () => {
      const t = await emailForm({ email_login_verify: answerWith(answer), start_engine: answerWith(null) });
      t.type('#em-input', 'kim@example.com');
      t.type('#em-code', '123456');
      await t.click('#em-verify');
      assert.deepEqual(t.shell.callsOf('start_engine').map((c) => c.args), [expected]);
      assert.equal(t.state.currentScreen, 'status');
      assert.ok(t.$('#update'));
    });
  }

  const failures = [
    ['a refused code', { email_login_verify: failWith('invalid_code') }, 'invalid_code'],
    ['an empty token', { email_login_verify: answerWith({ jwt: '' }) }, 'Error: no jwt'],
    ['no answer object', { email_login_verify: answerWith(null) }, 'Error: no jwt'],
    ['an engine that cannot be told', { email_login_verify: answerWith({ jwt: 't' }), start_engine: failWith('Broken pipe (os error 32)') }, 'Broken pipe (os error 32)'],
  ];
  for (const [title, responders, shown] of failures) {
    test(`a failed verification shows its text and re-enables the button: ${title}`, async () => {
      const t = await emailForm(responders);
      t.type('#em-input', 'kim@example.com');
      t.type('#em-code', '654321');
      await t.click('#em-verify');
      assert.equal(t.text('#msg'), `${tr('emailLoginFailed')}: ${shown}`);
      assert.equal(t.$('#em-verify').disabled, false);
      assert.equal(t.state.currentScreen, 'login');
    });
  }
});

describe('one call per press', () => {
  // [the field whose Enter runs the action, its button, the command, how the form is made ready]
  const actions = [
    ['#em-input', '#em-send', 'email_login_request', async () => {}],
    ['#em-code', '#em-verify', 'email_login_verify', async (t) => t.type('#em-code', ' 123456')],
    ['#pw-input', '#pw-go', 'password_login', async (t) => {
      await t.click('#pw-toggle');
      t.type('#pw-input', 'secret');
    }],
  ];
  for (const [field, button, command, prepare] of actions) {
    test(`Enter and clicks in ${field} while ${command} runs send nothing more; the button shows it is busy`, async () => {
      const t = await emailForm();
      t.type('#em-input', 'kim@example.com');
      await prepare(t);
      await t.pressEnter(field);
      await t.pressEnter(field);
      t.$(button).disabled = false; // even a button that a script enabled again
      await t.click(button);
      assert.equal(t.shell.callsOf(command).length, 1);
      assert.equal(t.$(button).getAttribute('aria-busy'), 'true');
      assert.ok(t.$(button).classList.contains('busy'));
      t.shell.pending(command).fail('invalid_code');
      await t.click(t.doc.body);
      assert.equal(t.$(button).getAttribute('aria-busy'), null);
      assert.equal(t.$(button).disabled, false);
      await t.pressEnter(field);
      assert.equal(t.shell.callsOf(command).length, 2, 'after the answer a press calls again');
    });
  }

  test('a browser sign-in ignores presses while it waits', async () => {
    const t = await startTestPage();
    await t.click('#google');
    t.$('#google').disabled = false;
    await t.click('#google');
    assert.equal(t.shell.callsOf('google_login').length, 1);
    assert.equal(t.$('#google').getAttribute('aria-busy'), 'true');
  });
});

describe('password sign-in', () => {
  test('switching modes shows and hides the rows, relabels the toggle and clears the message', async () => {
    const t = await emailForm({ email_login_request: answerWith(null) });
    t.type('#em-input', 'kim@example.com');
    await t.click('#em-send');
    assert.equal(t.$('#em-code-row').hidden, false);
    await t.click('#pw-toggle');
    assert.equal(t.$('#pw-row').hidden, false);
    assert.equal(t.$('#em-send').hidden, true);
    assert.equal(t.$('#em-code-row').hidden, true);
    assert.equal(t.text('#pw-toggle'), tr('useCodeInstead'));
    assert.equal(t.text('#msg'), '');
    assert.equal(t.doc.activeElement, t.$('#pw-input'));
    await t.click('#pw-toggle');
    assert.equal(t.$('#pw-row').hidden, true);
    assert.equal(t.$('#em-send').hidden, false);
    assert.equal(t.$('#em-code-row').hidden, true);
    assert.equal(t.text('#pw-toggle'), tr('pwLogin'));
    assert.equal(t.doc.activeElement, t.$('#em-input'));
  });

  test('the password is sent as typed, leading blank included', async () => {
    const t = await emailForm({ password_login: answerWith({ jwt: 'tok', user: 'x' }), start_engine: answerWith(null) });
    await t.click('#pw-toggle');
    t.type('#em-input', ' kim@example.com');
    t.type('#pw-input', ' secret ');
    await t.pressEnter('#pw-input');
    assert.deepEqual(t.shell.callsOf('password_login')[0].args, { email: 'kim@example.com', password: ' secret ' });
    assert.deepEqual(t.shell.callsOf('start_engine')[0].args, { jwt: 'tok', email: 'kim@example.com', name: null });
    assert.equal(t.state.currentScreen, 'status');
  });

  test('missing input asks for it and calls nothing', async () => {
    const t = await emailForm();
    await t.click('#pw-toggle');
    t.type('#em-input', 'kim');
    t.type('#pw-input', 'pw');
    await t.click('#pw-go');
    assert.equal(t.text('#msg'), tr('emailPlaceholder'));
    t.type('#em-input', 'kim@example.com');
    t.type('#pw-input', '');
    await t.click('#pw-go');
    assert.equal(t.text('#msg'), tr('pwPlaceholder'));
    assert.equal(t.shell.callsOf('password_login').length, 0);
  });

  const failures = [
    ['no_account', { password_login: failWith('no_account') }, 'errNoAccount'],
    ['a code among other words', { password_login: failWith('error: no_account (404)') }, 'errNoAccount'],
    ['wrong password', { password_login: failWith('invalid_credentials') }, 'errPwBadTryWeb'],
    ['network', { password_login: failWith('error sending request for url (https://x/api)') }, 'errPwBadTryWeb'],
    ['no token', { password_login: answerWith({ jwt: '' }) }, 'errPwBadTryWeb'],
    ['engine hand-over', { password_login: answerWith({ jwt: 't' }), start_engine: failWith('no_account?') }, 'errNoAccount'],
  ];
  for (const [title, responders, key] of failures) {
    test(`a failed password sign-in shows a fixed text: ${title}`, async () => {
      const t = await emailForm(responders);
      await t.click('#pw-toggle');
      t.type('#em-input', 'kim@example.com');
      t.type('#pw-input', 'pw');
      await t.click('#pw-go');
      assert.equal(t.text('#msg'), tr(key));
      assert.equal(t.$('#pw-go').disabled, false);
    });
  }

  test('the web sign-up opens with the locale; a failure names the account service host', async () => {
    const t = await emailForm({ open_signup: failWith('xdg-open failed') });
    await t.click('#su-web');
    assert.deepEqual(t.shell.callsOf('open_signup')[0].args, { locale: 'ko' });
    assert.equal(t.text('#msg'), tr('errOpenBrowser'));
  });
});

describe('browser sign-in', () => {
  test('the button shows the browser line while it waits and comes back after a failure', async () => {
    const t = await startTestPage();
    const before = t.$('#apple').innerHTML;
    await t.click('#apple');
    assert.equal(t.$('#apple').disabled, true);
    assert.equal(t.text('#apple'), tr('signingInBrowser'));
    assert.equal(t.$('#google').disabled, false, 'the other buttons stay usable');
    t.shell.pending('apple_login').fail('apple_denied');
    await t.click(t.doc.body);
    assert.equal(t.$('#apple').disabled, false);
    assert.equal(t.$('#apple').innerHTML, before);
    assert.equal(t.text('#msg'), `${tr('appleLoginFailed')}: apple_denied`);
  });

  const cases = [
    ['apple', 'apple_login', 'apple_not_configured', tr('appleNotReady')],
    ['apple', 'apple_login', 'service says apple_not_configured today', tr('appleNotReady')],
    ['apple', 'apple_login', 'login_failed', `${tr('appleLoginFailed')}: login_failed`],
    ['google', 'google_login', 'apple_not_configured', `${tr('googleLoginFailed')}: apple_not_configured`],
    ['google', 'google_login', '로그인 실패 [400] invalid_grant:bad {}', `${tr('googleLoginFailed')}: 로그인 실패 [400] invalid_grant:bad {}`],
  ];
  for (const [button, command, error, shown] of cases) {
    test(`${command} failing with ${JSON.stringify(error)}`, async () => {
      const t = await startTestPage();
      t.shell.responders[command] = failWith(error);
      await t.click(`#${button}`);
      assert.equal(t.text('#msg'), shown);
    });
  }

  test('an answer without a token is the page own failure', async () => {
    const t = await startTestPage();
    t.shell.responders.google_login = answerWith({ jwt: '', email: 'a@b' });
    await t.click('#google');
    assert.equal(t.text('#msg'), `${tr('googleLoginFailed')}: Error: 세션 토큰을 받지 못했습니다.`);
    assert.equal(t.shell.callsOf('start_engine').length, 0);
  });

  test('a success hands the session over with null for missing members and draws the status screen', async () => {
    const t = await startTestPage();
    Object.assign(t.shell.responders, { google_login: answerWith({ jwt: 'g', name: 'Lee' }), start_engine: answerWith(null) });
    await t.click('#google');
    assert.deepEqual(t.shell.callsOf('start_engine')[0].args, { jwt: 'g', email: null, name: 'Lee' });
    assert.equal(t.state.currentScreen, 'status');
  });

  test('a sign-in that finishes after the user left the screen still draws the status screen', async () => {
    const t = await startTestPage({ responders: { check_update: answerWith(null), app_version: answerWith('1'), start_engine: answerWith(null) } });
    await t.click('#apple');
    await t.click('#email');
    t.shell.pending('apple_login').answer({ jwt: 'a' });
    await t.click(t.doc.body);
    assert.equal(t.state.currentScreen, 'status');
  });
});
