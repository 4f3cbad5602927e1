import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalizeLocale, translateIn } from '../src/locale.js';
import { supportedLocales, uiTexts } from '../src/texts.js';

test('normalizeLocale maps language texts onto the nine interface languages', () => {
  const cases = [
    ['', 'ko'],
    [null, 'ko'],
    [undefined, 'ko'],
    [42, 'ko'],
    ['  JA  ', 'ja'],
    ['en_US', 'en'],
    ['EN', 'en'],
    ['zh', 'zh-cn'],
    ['zh_Hant_HK', 'zh-tw'],
    ['zh-TW', 'zh-tw'],
    ['zh-mo', 'zh-tw'],
    ['zh-Hans-CN', 'zh-cn'],
    ['zh-SG', 'zh-cn'],
    ['zhtw', 'zh-cn'],
    ['zh-hantx', 'zh-cn'],
    ['pt-BR', 'ko'],
    ['ms-MY', 'ms'],
    ['th-TH', 'th'],
    ['id', 'id'],
    ['vi-VN', 'vi'],
    ['kok', 'ko'],
    ['   ', 'ko'],
  ];
  for (const [input, expected] of cases) assert.equal(normalizeLocale(input), expected, `input ${JSON.stringify(input)}`);
});

test('translate fills each named value once, in the caller order, without interpreting it', () => {
  const cases = [
    ['en', 'rootChangeFailedBody', { error: 'disk <full> & "gone"' }, 'The previous folder is still in use. Reason: disk <full> & "gone"'],
    ['en', 'rootChangeFailedBody', { error: "$& $' $1" }, "The previous folder is still in use. Reason: $& $' $1"],
    ['ko', 'connectorActivatedBody', { label: 'DB1' }, "'DB1' 접속정보가 이 PC에 등록되었습니다. 직접 요청한 적이 없다면 관리자에게 알려 주세요."],
    ['en', 'launcherTitle', undefined, 'KELMOR Launcher'],
    ['ko', 'launcherTitle', undefined, 'KELMOR 런처'],
    ['xx', 'launcherTitle', undefined, 'KELMOR 런처'],
    ['en', 'mirrorCompleteBody', { tables: 3, rows: 1200, label: 'erp' }, 'Initial copy and row-count reconciliation finished for 3 tables and 1200 rows from erp. Edits, deletes, and inserts continue to sync through change timestamps or bounded PK-range reconciliation.'],
    ['ko', 'mirrorCompleteBody', { tables: 0, rows: 0, label: '{rows}' }, '{rows} 의 표 0개 · 0행 초기 복사와 행수 대사가 끝났습니다. 수정·삭제·추가는 변경시각 또는 PK 범위 재대사로 계속 반영됩니다.'],
  ];
  for (const [locale, key, values, expected] of cases) assert.equal(translateIn(locale, key, values), expected, `${locale} ${key}`);
});

test('every key has a non-empty text in all nine languages, with its placeholders', () => {
  const keys = Object.keys(uiTexts);
  assert.equal(keys.length, 53);
  const placeholders = {
    mirrorCompleteBody: ['{label}', '{tables}', '{rows}'],
    connectorActivatedBody: ['{label}'],
    rootChangeFailedBody: ['{error}'],
  };
  for (const key of keys) {
    assert.deepEqual(Object.keys(uiTexts[key]), [...supportedLocales], key);
    for (const locale of supportedLocales) {
      const text = uiTexts[key][locale];
      assert.equal(typeof text, 'string', `${key} ${locale}`);
      assert.notEqual(text.trim(), '', `${key} ${locale}`);
      const found = text.match(/\{[a-z]+\}/g) ?? [];
      assert.deepEqual([...found].sort(), [...(placeholders[key] ?? [])].sort(), `${key} ${locale} placeholders`);
    }
  }
  for (const locale of supportedLocales) {
    for (const key of ['launcherTitle', 'rejectReasonDefault']) assert.match(uiTexts[key][locale], /KELMOR/, `${key} ${locale}`);
    assert.match(uiTexts.errOpenBrowser[locale], /127\.0\.0\.1/, `errOpenBrowser ${locale}`);
  }
});

test('mirrorCompleteBody keeps the placeholder order of each language', () => {
  const order = (text) => text.match(/\{[a-z]+\}/g).join(' ');
  for (const locale of ['ko', 'ja', 'zh-tw', 'zh-cn']) assert.equal(order(uiTexts.mirrorCompleteBody[locale]), '{label} {tables} {rows}', locale);
  for (const locale of ['en', 'vi', 'th', 'id', 'ms']) assert.equal(order(uiTexts.mirrorCompleteBody[locale]), '{tables} {rows} {label}', locale);
});

test('the Korean and English texts that name the account service host', () => {
  assert.equal(uiTexts.errOpenBrowser.ko, '브라우저를 열지 못했습니다. 127.0.0.1 에서 회원가입해 주세요.');
  assert.equal(uiTexts.errOpenBrowser.en, "Couldn't open the browser. Please sign up at 127.0.0.1.");
});
