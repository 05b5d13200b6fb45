// The least interface the application needs: product and version, a few live command answers and the
// events they raise, in the saved language (Arabic, right to left, by default; or English).
'use strict';

const TEXTS = {
  ar: {
    welcome: 'مرحباً بك في QuillBarrow-Host', intro: 'يستضيف هذا التطبيق خادم اللعبة على جهازك.',
    status: 'الحالة', language: 'اللغة', theme: 'المظهر', notifications: 'الإشعارات', device: 'معرّف الجهاز',
    dataDir: 'مجلد البيانات', updates: 'التحديثات', upToDate: 'التطبيق محدّث', available: 'يتوفر إصدار جديد',
    checkFailed: 'تعذّر التحقق من التحديثات', events: 'الأحداث', notify: 'أرسل إشعاراً تجريبياً', on: 'مفعّلة', off: 'معطّلة',
    testTitle: 'إشعار تجريبي', testBody: 'الجسر بين الواجهة والتطبيق يعمل.',
  },
  en: {
    welcome: 'Welcome to QuillBarrow-Host', intro: 'This application hosts your game server on this PC.',
    status: 'Status', language: 'Language', theme: 'Theme', notifications: 'Notifications', device: 'Device ID',
    dataDir: 'Data folder', updates: 'Updates', upToDate: 'Up to date', available: 'A new version is available',
    checkFailed: 'Could not check for updates', events: 'Events', notify: 'Send a test notification', on: 'on', off: 'off',
    testTitle: 'Test notification', testBody: 'The bridge between the interface and the application works.',
  },
};

const bridge = window.__QBH__;
let texts = TEXTS.ar;

function show(id, value) { document.getElementById(id).textContent = value; }

function applyLanguage(language) {
  const english = language === 'en';
  texts = english ? TEXTS.en : TEXTS.ar;
  document.documentElement.lang = english ? 'en' : 'ar';
  document.documentElement.dir = english ? 'ltr' : 'rtl';
  for (const node of document.querySelectorAll('[data-text]')) node.textContent = texts[node.dataset.text];
}

function reportError(error) {
  const node = document.getElementById('bridge-error');
  node.hidden = false;
  node.textContent = String(error);
}

async function load() {
  if (!bridge) { reportError('native bridge unavailable'); return; }
  const logEvent = (text) => {
    const item = document.createElement('li');
    item.textContent = text;
    document.getElementById('event-log').prepend(item);
  };
  bridge.listen('show-notification', ({ payload }) => logEvent(`show-notification: ${payload.title} — ${payload.body}`));
  bridge.listen('oauth-callback', ({ payload }) => logEvent(`oauth-callback: ${payload}`));
  try {
    const settings = await bridge.invoke('get_settings');
    applyLanguage(settings.language);
    show('language-value', settings.language);
    show('theme-value', settings.theme);
    show('notifications-value', settings.notifications ? texts.on : texts.off);
    show('device-value', await bridge.invoke('get_or_create_device_id'));
    show('data-dir-value', await bridge.invoke('get_app_data_dir'));
  } catch (error) {
    reportError(error);
  }
  bridge.invoke('plugin:updater|check').then(
    (update) => show('update-value', update ? `${texts.available}: ${update.version}` : texts.upToDate),
    (error) => show('update-value', `${texts.checkFailed}: ${error}`));
}

document.getElementById('notify').addEventListener('click', () => {
  bridge.invoke('send_notification', { title: texts.testTitle, body: texts.testBody }).catch(reportError);
});
document.getElementById('minimize').addEventListener('click', () => bridge.invoke('plugin:window|minimize'));
document.getElementById('maximize').addEventListener('click', () => bridge.invoke('plugin:window|toggle_maximize'));
document.getElementById('close').addEventListener('click', () => bridge.invoke('plugin:window|close'));
for (const edge of document.querySelectorAll('[data-resize]')) {
  edge.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    bridge.invoke('plugin:window|start_resize_dragging', { direction: edge.dataset.resize });
  });
}
document.getElementById('titlebar').addEventListener('mousedown', (event) => {
  if (event.button === 0 && !event.target.closest('button')) bridge.invoke('plugin:window|start_dragging');
});

load();
