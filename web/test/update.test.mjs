import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { answerWith, failWith, startOnStatusScreen, startTestPage, tr } from './harness.mjs';
import { shownUpdateError } from '../src/update.js';

const label = (t) => ({ text: t.text('#update'), disabled: t.$('#update').disabled });

// A status screen whose update checks stay pending until the test answers them.
async function statusWithPendingChecks() {
  const t = await startTestPage({ responders: { app_version: answerWith('1.3.7') } });
  t.shell.pending('check_update').answer(null); // the start-up automatic update
  await t.clock.advance(0);
  await t.emit('engine-status', { loggedIn: true });
  return t;
}

test('start-up: seven registrations in order, then check_update, app_version and the title', async () => {
  const t = await startTestPage();
  assert.deepEqual(t.shell.log.slice(0, 10), [
    'listen engine-status',
    'listen engine-org-select',
    'listen engine-self-update',
    'listen engine-root-changed',
    'listen engine-connector-activated',
    'listen engine-mirror-complete',
    'listen engine-safety-number',
    'invoke check_update',
    'invoke app_version',
    'setTitle KELMOR 런처',
  ]);
  assert.equal(t.state.currentScreen, 'login');
  assert.ok(t.$('#apple'));
});

describe('automatic update', () => {
  test('on the sign-in screen a newer version is installed; the button is not involved', async () => {
    const t = await startTestPage({ responders: { app_version: answerWith('1') } });
    t.shell.pending('check_update').answer('1.4.0');
    await t.clock.advance(0);
    assert.equal(t.shell.callsOf('install_update').length, 1);
    assert.equal(t.state.updateBusy, true);
    assert.equal(t.state.updateCheckSeq, 0);
    t.shell.pending('install_update').fail('signature mismatch');
    await t.clock.advance(0);
    assert.equal(t.state.updateBusy, false);
    assert.equal(t.text('#msg'), '', 'failures are silent');
  });

  test('runs every 600,000 ms, and an empty text or a failure installs nothing', async () => {
    const t = await startTestPage({ responders: { check_update: answerWith(''), app_version: answerWith('1') } });
    await t.clock.advance(600_000);
    t.shell.responders.check_update = failWith('error sending request for url (x)');
    await t.clock.advance(600_000);
    assert.equal(t.shell.callsOf('check_update').length, 3);
    assert.equal(t.shell.callsOf('install_update').length, 0);
    assert.equal(t.state.updateBusy, false);
  });

  test('engine-self-update while a manual update runs does nothing', async () => {
    const t = await statusWithPendingChecks();
    t.shell.pending('check_update').answer(null);
    await t.click('#update');
    await t.emit('engine-self-update', {});
    assert.equal(t.shell.callsOf('check_update').filter((c) => !c.settled).length, 1);
  });
});

describe('update button', () => {
  const checkAnswers = [
    ['a version', (c) => c.answer('1.4.0'), tr('update')],
    ['null', (c) => c.answer(null), tr('latestVersion')],
    ['an empty text', (c) => c.answer(''), tr('latestVersion')],
    ['a failure', (c) => c.fail('error decoding response body'), tr('updateCheckFailed')],
  ];
  for (const [title, respond, shown] of checkAnswers) {
    test(`a check answered with ${title} labels the enabled button`, async () => {
      const t = await statusWithPendingChecks();
      assert.deepEqual(label(t), { text: tr('checkingUpdate'), disabled: true });
      respond(t.shell.pending('check_update'));
      await t.clock.advance(0);
      assert.deepEqual(label(t), { text: shown, disabled: false });
    });
  }

  test('with two checks in flight only the later one labels the button', async () => {
    const t = await statusWithPendingChecks();
    t.dom.window.dispatchEvent(new t.dom.window.Event('focus'));
    const [first, second] = t.shell.callsOf('check_update').filter((c) => !c.settled);
    second.answer(null);
    await t.clock.advance(0);
    first.answer('9.9.9');
    await t.clock.advance(0);
    assert.equal(t.text('#update'), tr('latestVersion'));
  });

  test('a failed stale check still relabels the button', async () => {
    const t = await statusWithPendingChecks();
    t.dom.window.dispatchEvent(new t.dom.window.Event('focus'));
    const [first, second] = t.shell.callsOf('check_update').filter((c) => !c.settled);
    second.answer('2.0.0');
    first.fail('late failure');
    await t.clock.advance(0);
    assert.equal(t.text('#update'), tr('updateCheckFailed'));
  });

  test('focus and the 300,000 ms tick check only while the status screen shows', async () => {
    const t = await startTestPage();
    const checks = () => t.shell.callsOf('check_update').length;
    t.dom.window.dispatchEvent(new t.dom.window.Event('focus'));
    await t.clock.advance(300_000);
    assert.equal(checks(), 1, 'only the start-up automatic update');
    await t.emit('engine-status', { loggedIn: true });
    assert.equal(checks(), 2);
    t.dom.window.dispatchEvent(new t.dom.window.Event('focus'));
    await t.clock.advance(0);
    await t.clock.advance(300_000);
    assert.equal(checks(), 6, 'focus, the tick, and at 600,000 ms the automatic update with the check after it');
  });

  // The start-up automatic update still runs when the status screen is drawn, so the screen's
  // own check returns at once; when the automatic update ends without installing, a fresh
  // check labels the button.
  const autoUpdateEnds = [
    ['finds nothing', (t) => t.shell.pending('check_update').answer(null)],
    ['fails to check', (t) => t.shell.pending('check_update').fail('error sending request for url (x)')],
    [
      'fails to install',
      async (t) => {
        t.shell.pending('check_update').answer('1.4.0');
        await t.clock.advance(0);
        t.shell.pending('install_update').fail('다운로드 크기가 비정상적으로 작습니다.');
      },
    ],
    [
      'finds nothing to install after all',
      async (t) => {
        t.shell.pending('check_update').answer('1.4.0');
        await t.clock.advance(0);
        t.shell.pending('install_update').answer(null);
      },
    ],
  ];
  for (const [title, end] of autoUpdateEnds) {
    test(`a status screen drawn while the automatic update runs is labelled afresh when it ${title}`, async () => {
      const t = await startTestPage({ responders: { app_version: answerWith('1') } });
      await t.emit('engine-status', { loggedIn: true });
      assert.equal(t.shell.callsOf('check_update').length, 1, 'the screen check returned at once: busy');
      assert.deepEqual(label(t), { text: tr('checkingUpdate'), disabled: true });
      await end(t);
      await t.clock.advance(0);
      assert.equal(t.state.updateBusy, false);
      t.shell.pending('check_update').answer('1.4.0');
      await t.clock.advance(0);
      assert.deepEqual(label(t), { text: tr('update'), disabled: false });
    });
  }

  test('an automatic update that ends on the sign-in screen checks nothing more', async () => {
    const t = await startTestPage({ responders: { app_version: answerWith('1') } });
    t.shell.pending('check_update').answer(null);
    await t.clock.advance(0);
    assert.equal(t.shell.callsOf('check_update').length, 1);
  });

  test('a click: checking, downloading, restarting, then enabled again after 1,800 ms with a new check', async () => {
    const t = await statusWithPendingChecks();
    t.shell.pending('check_update').answer('1.4.0');
    await t.clock.advance(0);
    await t.click('#update');
    assert.deepEqual(label(t), { text: tr('checkingUpdate'), disabled: true });
    assert.equal(t.state.updateBusy, true);
    t.shell.pending('check_update').answer('1.4.0');
    await t.clock.advance(0);
    assert.deepEqual(label(t), { text: tr('downloadingUpdate'), disabled: true });
    await t.click('#update');
    assert.equal(t.shell.callsOf('install_update').length, 1, 'busy: a second click does nothing');
    t.shell.pending('install_update').answer(null);
    await t.clock.advance(0);
    assert.deepEqual(label(t), { text: tr('restarting'), disabled: true });
    assert.equal(t.state.updateBusy, false);
    await t.clock.advance(1799);
    assert.equal(t.$('#update').disabled, true);
    await t.clock.advance(1);
    assert.deepEqual(label(t), { text: tr('restarting'), disabled: false });
    t.shell.pending('check_update').answer(null);
    await t.clock.advance(0);
    assert.equal(t.text('#update'), tr('latestVersion'));
  });

  test('a click while a check is in flight drops that check answer', async () => {
    const t = await statusWithPendingChecks();
    const screenCheck = t.shell.pending('check_update');
    t.$('#update').disabled = false;
    await t.click('#update');
    const clickCheck = t.shell.callsOf('check_update').at(-1);
    screenCheck.answer('1.4.0');
    await t.clock.advance(0);
    assert.equal(t.text('#update'), tr('checkingUpdate'));
    clickCheck.answer(null);
    await t.clock.advance(0);
    assert.deepEqual(label(t), { text: tr('latestVersion'), disabled: true });
  });

  const long = 'x'.repeat(120);
  const failures = [
    ['a long text is cut after 90 characters', long, `${tr('updateFailed')}: ${'x'.repeat(90)}`],
    ['a leading Error: and its blanks go', 'Error:   no asset for windows', `${tr('updateFailed')}: no asset for windows`],
    ['the page own failure', new Error('boom'), `${tr('updateFailed')}: boom`],
    ['an empty text leaves the label alone', '', tr('updateFailed')],
    ['only Error: leaves the label alone', 'Error: ', tr('updateFailed')],
  ];
  for (const [title, error, shown] of failures) {
    test(`a failed manual update: ${title}`, async () => {
      const t = await statusWithPendingChecks();
      t.shell.pending('check_update').answer('1.4.0');
      await t.clock.advance(0);
      await t.click('#update');
      t.shell.pending('check_update').answer('1.4.0');
      await t.clock.advance(0);
      t.shell.pending('install_update').fail(error);
      await t.clock.advance(0);
      assert.deepEqual(label(t), { text: shown, disabled: true });
      await t.clock.advance(1800);
      assert.equal(t.$('#update').disabled, false);
    });
  }

  test('the cut counts UTF-16 code units', () => {
    assert.equal(shownUpdateError('가'.repeat(100)).length, 90);
    assert.equal(shownUpdateError('Error:\t\nx'), 'x');
    assert.equal(shownUpdateError('error: x'), 'error: x');
  });
});
