// Language rules: which interface language a workspace's locale text means, and how a
// dictionary key becomes text in a language.
import { supportedLocales, uiTexts } from './texts.js';

const traditionalChinese = /(^|-)(tw|hk|mo|hant)(-|$)/;

export function normalizeLocale(text) {
  if (typeof text !== 'string' || text === '') return 'ko';
  const lowered = text.trim().toLowerCase().replaceAll('_', '-');
  if (supportedLocales.includes(lowered)) return lowered;
  if (lowered.startsWith('zh')) return traditionalChinese.test(lowered) ? 'zh-tw' : 'zh-cn';
  const language = lowered.split('-')[0];
  return supportedLocales.includes(language) ? language : 'ko';
}

// Fills each named value into the first "{name}" left in the text, in the caller's order.
// The replacement is a function so that "$&" and friends in a value stay literal.
export function translateIn(locale, key, values) {
  const entry = uiTexts[key];
  let text = entry ? (entry[locale] ?? entry.ko) : undefined;
  if (text === undefined) return '';
  if (values) {
    for (const [name, value] of Object.entries(values)) {
      text = text.replace(`{${name}}`, () => String(value));
    }
  }
  return text;
}

// The language tag (as markup's lang attribute takes it) of an interface language.
export function languageTag(locale) {
  return { 'zh-tw': 'zh-TW', 'zh-cn': 'zh-CN' }[locale] ?? locale;
}
