import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { answerWith, failWith, startOnStatusScreen, startTestPage, tr } from './harness.mjs';

describe('status screen values', () => {
  const cases = [
    ['e-mail first', { email: 'kim@example.com', name: 'Kim' }, 'kim@example.com'],
    ['name when the e-mail is empty', { email: '', name: 'Kim' }, 'Kim'],
    ['a dash without either', {}, '-'],
    ['a dash for non-text values', { email: 5, name: null }, '-'],
  ];
  for (const [title, status, account] of cases) {
    test(`account: ${title}`, async () => {
      const t = await startOnStatusScreen(status);
      assert.equal(t.text('#account'), account);
    });
  }

  test('root folder, workspace name, version and titles come from the last status', async () => {
    const t = await startOnStatusScreen({ root: '/home/kim/KELMOR', orgName: 'Acme <R&D>' });
    assert.equal(t.text('#ws-path'), '/home/kim/KELMOR');
    assert.equal(t.$('#ws-path').getAttribute('title'), '/home/kim/KELMOR');
    assert.equal(t.text('#ws-combo-name'), 'Acme <R&D>');
    assert.equal(t.text('#ver'), 'v1.3.7');
    assert.equal(t.$('#wsbtn').getAttribute('title'), tr('workspaceSelectTitle'));
    assert.equal(t.text('.dbloc-label'), tr('dbRootLabel'));
    assert.equal(t.text('#logout'), tr('logout'));
    await t.click('#dbloc');
    assert.deepEqual(t.shell.callsOf('open_folder').map((c) => c.args), [{ path: '/home/kim/KELMOR' }]);
  });

  test('without a root the path shows a dash, no tooltip, and a click opens nothing', async () => {
    const t = await startOnStatusScreen({ root: '' });
    assert.equal(t.text('#ws-path'), '—');
    assert.equal(t.$('#ws-path').getAttribute('title'), '');
    assert.equal(t.text('#ws-combo-name'), tr('workspacePlaceholder'));
    await t.click('#dbloc');
    assert.equal(t.shell.callsOf('open_folder').length, 0);
  });

  test('a version that arrives while the screen shows fills the line, but only once a status is known', async () => {
    const t = await startTestPage({ responders: { check_update: answerWith(null), start_engine: answerWith(null) } });
    t.page.renderStatus();
    t.shell.pending('app_version').answer('2.0.0');
    await t.click(t.doc.body);
    assert.equal(t.state.appVersion, '2.0.0');
    assert.equal(t.text('#ver'), '', 'no status yet');
    assert.equal(t.text('#account'), '-');
    await t.emit('engine-status', { loggedIn: true, email: 'a@b' });
    assert.equal(t.text('#ver'), 'v2.0.0');
  });

  test('a failed version call leaves the version line empty', async () => {
    const t = await startOnStatusScreen({ email: 'a@b' }, { responders: { check_update: answerWith(null), app_version: failWith('x') } });
    assert.equal(t.state.appVersion, '?');
    assert.equal(t.text('#ver'), '');
  });

  test('log-out returns to the sign-in screen even when the engine call fails', async () => {
    const t = await startOnStatusScreen({ email: 'a@b' });
    t.shell.responders.engine_logout = failWith('Broken pipe (os error 32)');
    await t.click('#logout');
    assert.equal(t.state.engineStatus, null);
    assert.equal(t.state.currentScreen, 'login');
    assert.ok(t.$('#apple'));
  });
});

describe('workspace menu', () => {
  const orgs = [
    { id: 'o1', name: 'Alpha', locale: 'en' },
    { id: 'o2', name: 'Beta <b>&"co"', locale: 'ja' },
    { id: 'o3', name: 'Gamma' },
  ];

  test('the combo button opens the loading line and asks for the list each time; a second click closes', async () => {
    const t = await startOnStatusScreen({ orgId: 'o2' });
    await t.click('#wsbtn');
    assert.equal(t.$('#ws-combo-menu').hidden, false);
    assert.equal(t.text('#ws-combo-menu'), tr('loadingEllipsis'));
    assert.ok(t.$('#ws-combo').classList.contains('open'));
    assert.equal(t.$('#wsbtn').getAttribute('aria-expanded'), 'true');
    await t.click('#wsbtn');
    assert.equal(t.$('#ws-combo-menu').hidden, true);
    assert.equal(t.$('#wsbtn').getAttribute('aria-expanded'), 'false');
    assert.equal(t.shell.callsOf('list_orgs').length, 1);
    await t.click('#wsbtn');
    assert.equal(t.shell.callsOf('list_orgs').length, 2);
  });

  test('a failed list call shows the failure line in the open menu', async () => {
    const t = await startOnStatusScreen();
    t.shell.responders.list_orgs = failWith('Broken pipe (os error 32)');
    await t.click('#wsbtn');
    assert.equal(t.text('#ws-combo-menu'), tr('comboLoadFailed'));
  });

  test('the list shows every entry, marks the active one and keeps markup characters literal', async () => {
    const t = await startOnStatusScreen({ orgId: 'o2' });
    await t.click('#wsbtn');
    await t.emit('engine-org-select', { evt: 'orgSelect', orgs });
    const items = [...t.doc.querySelectorAll('.ws-combo-item')];
    assert.deepEqual(items.map((i) => i.textContent), ['Alpha', 'Beta <b>&"co"', 'Gamma']);
    assert.deepEqual(items.map((i) => i.classList.contains('active')), [false, true, false]);
    assert.equal(items[1].getAttribute('data-org-name'), 'Beta <b>&"co"');
    assert.equal(t.doc.querySelector('.ws-combo-item b'), null);
  });

  test('keys in the open menu: arrows move along the entries round the ends, Escape closes it', async () => {
    const t = await startOnStatusScreen();
    t.$('#wsbtn').focus();
    assert.equal(await t.pressKey('ArrowDown'), false, 'a closed menu leaves the keys alone');
    await t.click('#wsbtn');
    await t.emit('engine-org-select', { evt: 'orgSelect', orgs });
    const items = [...t.doc.querySelectorAll('.ws-combo-item')];
    const focused = () => items.indexOf(t.doc.activeElement);
    const moves = [['ArrowDown', 0], ['ArrowDown', 1], ['ArrowDown', 2], ['ArrowDown', 0], ['ArrowUp', 2], ['Home', 0], ['End', 2]];
    for (const [key, expected] of moves) {
      assert.equal(await t.pressKey(key), true, key);
      assert.equal(focused(), expected, key);
    }
    assert.equal(await t.pressKey('Escape'), true);
    assert.equal(t.$('#ws-combo-menu').hidden, true);
    assert.equal(t.$('#wsbtn').getAttribute('aria-expanded'), 'false');
    assert.equal(t.doc.activeElement, t.$('#wsbtn'));
    assert.equal(await t.pressKey('Escape'), false);
  });

  test('from the combo button ArrowUp reaches the last entry; Escape closes a menu the engine opened', async () => {
    const t = await startOnStatusScreen();
    await t.emit('engine-org-select', { evt: 'orgSelect', orgs });
    t.$('#wsbtn').focus();
    await t.pressKey('ArrowUp');
    assert.equal(t.doc.activeElement.textContent, 'Gamma');
    t.doc.activeElement.blur();
    await t.pressKey('Escape');
    assert.equal(t.$('#ws-combo-menu').hidden, true);
  });

  test('nothing is active without an orgId in the status', async () => {
    const t = await startOnStatusScreen({});
    await t.emit('engine-org-select', { orgs: [{ id: '', name: 'Empty id' }, ...orgs] });
    assert.equal(t.doc.querySelectorAll('.ws-combo-item.active').length, 0);
  });

  test('picking an entry closes the menu, shows its name at once and tells the engine', async () => {
    const t = await startOnStatusScreen({ orgName: 'Alpha' });
    await t.emit('engine-org-select', { orgs });
    t.shell.responders.select_org = failWith('ignored');
    const items = t.doc.querySelectorAll('.ws-combo-item');
    await t.click(items[1]);
    assert.equal(t.$('#ws-combo-menu').hidden, true);
    assert.equal(t.text('#ws-combo-name'), 'Beta <b>&"co"');
    await t.click(items[2]);
    assert.deepEqual(t.shell.callsOf('select_org').map((c) => c.args), [
      { orgId: 'o2', orgName: 'Beta <b>&"co"', orgLocale: 'ja' },
      { orgId: 'o3', orgName: 'Gamma', orgLocale: null },
    ]);
  });

  test('a click outside the combo closes the menu; a click on its lines does not', async () => {
    const t = await startOnStatusScreen();
    await t.click('#wsbtn');
    await t.clock.advance(0);
    await t.click('#ws-combo-menu .ws-combo-loading');
    assert.equal(t.$('#ws-combo-menu').hidden, false);
    await t.click('#account');
    assert.equal(t.$('#ws-combo-menu').hidden, true);
    assert.equal(t.$('#ws-combo').classList.contains('open'), false);
  });

  test('an empty list while the menu is open shows the empty line', async () => {
    const t = await startOnStatusScreen();
    await t.click('#wsbtn');
    await t.emit('engine-org-select', { orgs: [] });
    assert.equal(t.text('#ws-combo-menu'), tr('noWorkspaces'));
    await t.emit('engine-org-select', {});
    assert.equal(t.text('#ws-combo-menu'), tr('noWorkspaces'));
  });

  test('a list that arrives on the sign-in screen opens the menu when the status screen is drawn', async () => {
    const t = await startTestPage();
    await t.emit('engine-org-select', { orgs });
    assert.equal(t.state.pendingOrgs.length, 3);
    await t.emit('engine-org-select', { orgs: orgs.slice(0, 1) });
    await t.emit('engine-status', { loggedIn: true });
    assert.equal(t.$('#ws-combo-menu').hidden, false);
    assert.deepEqual([...t.doc.querySelectorAll('.ws-combo-item')].map((i) => i.textContent), ['Alpha']);
    assert.equal(t.state.pendingOrgs, null);
  });

  test('an engine list unasked on the status screen opens the menu by itself', async () => {
    const t = await startOnStatusScreen();
    await t.emit('engine-org-select', { orgs });
    assert.equal(t.$('#ws-combo-menu').hidden, false);
    assert.equal(t.state.pendingOrgs, null);
    assert.equal(t.doc.querySelectorAll('.ws-combo-item').length, 3);
  });
});
