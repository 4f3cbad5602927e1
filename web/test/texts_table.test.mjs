import { test } from 'node:test';
import assert from 'node:assert/strict';
import { uiTexts } from '../src/texts.js';

// The product's own Korean and English texts, written out here key by key rather than read
// from the dictionary, so that a text changed in the dictionary fails here.
const koreanAndEnglish = [
  ["launcherTitle", "KELMOR 런처", "KELMOR Launcher"],
  ["continueApple", "Apple로 계속하기", "Continue with Apple"],
  ["continueGoogle", "Google로 계속하기", "Continue with Google"],
  ["appleNotReady", "Apple 로그인은 준비 중입니다. Google로 계속하세요.", "Apple sign-in is coming soon. Please continue with Google."],
  ["signingInBrowser", "브라우저에서 로그인 중…", "Signing in via browser…"],
  ["continueEmail", "이메일로 계속하기", "Continue with email"],
  ["emailPlaceholder", "회사 이메일", "Work email"],
  ["sendCode", "인증번호 받기", "Send code"],
  ["codeSent", "인증번호를 보냈어요. 메일함을 확인하세요.", "Code sent. Check your inbox."],
  ["codePlaceholder", "인증번호 6자리", "6-digit code"],
  ["verifyCode", "확인", "Verify"],
  ["appleLoginFailed", "Apple 로그인 실패", "Apple sign-in failed"],
  ["emailLoginFailed", "이메일 로그인 실패", "Email sign-in failed"],
  ["pwPlaceholder", "비밀번호", "Password"],
  ["pwLogin", "비밀번호로 로그인", "Sign in with password"],
  ["useCodeInstead", "인증번호로 로그인", "Use a code instead"],
  ["signupOnWeb", "웹에서 회원가입", "Create an account on the web"],
  ["errPwBadTryWeb", "이메일 또는 비밀번호가 올바르지 않습니다. 비밀번호를 만든 적이 없다면 아래에서 웹으로 설정해 주세요.", "Email or password is incorrect. If you never set a password, set one on the web below."],
  ["errNoAccount", "가입되지 않은 이메일입니다. 아래에서 웹으로 회원가입해 주세요.", "That email isn't registered. Create an account below."],
  ["backToLogin", "뒤로", "Back"],
  ["sessionExpiredMsg", "세션이 만료됐어요. 다시 로그인해주세요.", "Your session expired. Please sign in again."],
  ["googleLoginFailed", "Google 로그인 실패", "Google sign-in failed"],
  ["update", "업데이트", "Update"],
  ["checkingUpdate", "업데이트 확인 중…", "Checking for updates…"],
  ["latestVersion", "최신 버전", "Up to date"],
  ["restarting", "재시작 중…", "Restarting…"],
  ["updateCheckFailed", "업데이트 확인 실패 — 클릭해 재시도", "Update check failed — click to retry"],
  ["updateFailed", "업데이트 실패", "Update failed"],
  ["logout", "로그아웃", "Log out"],
  ["workspacePlaceholder", "워크스페이스", "Workspace"],
  ["workspaceSelectTitle", "연결할 워크스페이스를 선택하세요", "Select a workspace to connect"],
  ["loadingEllipsis", "불러오는 중…", "Loading…"],
  ["noWorkspaces", "워크스페이스가 없어요", "No workspaces"],
  ["comboLoadFailed", "목록을 불러오지 못했어요", "Couldn't load the list"],
  ["termsPrivacyConsent", "계속하면 이용약관 및 개인정보처리방침에 동의합니다.", "By continuing, you agree to the Terms of Service and Privacy Policy."],
  ["downloadingUpdate", "다운로드 중…", "Downloading…"],
  ["dbRootLabel", "루트 폴더 위치", "Root folder location"],
  ["safetyLabel", "커넥터 안전번호 (활성화 시 대조)", "Connector safety number (verify on activation)"],
  ["rejectTitle", "다른 PC에서 실행 중", "Running on another PC"],
  ["rejectReasonDefault", "다른 PC에서 KELMOR 런처가 실행 중입니다. 그 PC를 종료한 뒤 다시 시도하세요.", "The KELMOR launcher is running on another PC. Close it there, then try again."],
  ["retry", "다시 시도", "Try again"],
  ["reconnecting", "재연결 중…", "Reconnecting…"],
  ["noticeClose", "확인", "OK"],
  ["mirrorCompleteTitle", "기존 데이터를 모두 가져왔습니다", "Existing data has been imported"],
  ["mirrorCompleteBody", "{label} 의 표 {tables}개 · {rows}행 초기 복사와 행수 대사가 끝났습니다. 수정·삭제·추가는 변경시각 또는 PK 범위 재대사로 계속 반영됩니다.", "Initial copy and row-count reconciliation finished for {tables} tables and {rows} rows from {label}. Edits, deletes, and inserts continue to sync through change timestamps or bounded PK-range reconciliation."],
  ["connectorActivatedTitle", "접속정보가 등록되었습니다", "A connection was registered"],
  ["connectorActivatedBody", "'{label}' 접속정보가 이 PC에 등록되었습니다. 직접 요청한 적이 없다면 관리자에게 알려 주세요.", "The connection '{label}' was registered on this PC. If you didn't request it, tell your administrator."],
  ["safetyNumberTitle", "커넥터 안전번호를 대조하세요", "Verify the connector safety number"],
  ["safetyNumberBody", "웹 화면에 표시된 번호와 아래 번호가 같은지 눈으로 확인하세요. 다르면 활성화를 중단하세요.", "Check that the number below matches the one shown on the web page. If they differ, stop the activation."],
  ["rootChangeFailedTitle", "작업 폴더를 바꾸지 못했습니다", "Couldn't change the work folder"],
  ["rootChangeFailedBody", "이전 폴더를 그대로 사용합니다. 사유: {error}", "The previous folder is still in use. Reason: {error}"],
  ["unknownError", "알 수 없는 오류", "Unknown error"],
];

test('every key holds the product Korean and English texts', () => {
  for (const [key, ko, en] of koreanAndEnglish) {
    assert.equal(uiTexts[key]?.ko, ko, `${key} ko`);
    assert.equal(uiTexts[key]?.en, en, `${key} en`);
  }
  assert.deepEqual(
    Object.keys(uiTexts).sort(),
    [...koreanAndEnglish.map(([key]) => key), 'errOpenBrowser'].sort(),
    'the dictionary holds exactly these keys (errOpenBrowser, which names the host, is pinned beside the language rules)',
  );
});
