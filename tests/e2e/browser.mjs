// A real browser fills in the example site's forms, sends the one with the
// comment of two lines by POST and the one of one-line fields by GET, and
// checks that the result page shows every value exactly as typed.
//
//   node browser.mjs BASE_URL OUTPUT_DIR
// playwright-core is a CommonJS module: Node 18 (Debian 12's) gives it to
// an ES module only whole, as its default export.
import playwright from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';

const { chromium } = playwright;

const [base, outDir] = process.argv.slice(2);
mkdirSync(outDir, { recursive: true });

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch { /* not on PATH */ }
  }
  throw new Error('no chromium on PATH; set CHROMIUM');
}

const flags = ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run'];
if (process.getuid?.() === 0) flags.push('--no-sandbox');

const typed = {
  name: `Zoë Ñandú & Co. + 100% = "quoted" 'single' <b>bold</b>`,
  comment: 'a=b&c=d; 50% + 50% = 1 <i>x</i> ü€',
  colours: ['red', 'blue'],
  // The textarea's text, of two lines: the browser sends its line break as
  // CR LF, which the page shows back as the one line break the parser of
  // the page makes of it.
  lines: 'a=b&c=d; 50% + 50% = 1 <i>x</i> ü€\nthe second line',
};

let failures = 0;
function check(label, actual, expected) {
  if (actual === expected) console.log(`ok - ${label}`);
  else { failures++; console.log(`not ok - ${label}: got ${JSON.stringify(actual)} expected ${JSON.stringify(expected)}`); }
}

// The upload page and the cookie page: Chromium sends a 1 MB binary file
// through a multipart form, which must arrive byte for byte, and a cookie the
// site set comes back on the next visits.
async function uploadsAndCookies(browser) {
  const page = await browser.newPage();
  const bytes = randomBytes(1 << 20);
  const file = `${outDir}/upload.bin`;
  writeFileSync(file, bytes);
  await page.goto(`${base}/upload.rexx`);
  check('upload: form page title', await page.title(), 'Upload a file');
  await page.fill('#title', typed.name);
  await page.fill('#notes', typed.comment);
  await page.setInputFiles('#upfile', file);
  await Promise.all([page.waitForNavigation(), page.click('#send')]);
  check('upload: title exactly as typed', await page.textContent('#got-title'), typed.name);
  check('upload: notes arrived', await page.textContent('#got-notes-length'), String(Buffer.byteLength(typed.comment)));
  check('upload: file name', await page.textContent('#got-name'), 'upload.bin');
  check('upload: size', await page.textContent('#got-size'), String(bytes.length));
  check('upload: type', await page.textContent('#got-type'), 'application/octet-stream');
  const received = Buffer.from(await page.textContent('#got-hex'), 'hex');
  check('upload: the file byte for byte', received.equals(bytes), true);
  await page.screenshot({ path: `${outDir}/upload.png` });

  await page.goto(`${base}/cookie.rexx`);
  check('cookie: first visit', await page.locator('#first').count(), 1);
  await page.click('#again');
  await page.waitForSelector('#seen');
  check('cookie: read back', await page.textContent('#seen'), '1');
  await page.reload();
  check('cookie: counted', await page.textContent('#seen'), '2');
  const cookies = await page.context().cookies();
  check('cookie: kept from scripts', cookies.find((c) => c.name === 'visits')?.httpOnly, true);
  await page.close();
}

// The login page: a session whose id changes at signing in, a CSRF token in
// a hidden field (a form with a wrong one is refused, and the id stays), and
// signing out, which removes the cookie.
async function login(browser) {
  const page = await browser.newPage();
  const sid = async () => (await page.context().cookies()).find((c) => c.name === 'VOQSID');
  await page.goto(`${base}/login.rexx`);
  check('login: the demo account is named on the page', (await page.textContent('#state')).includes('demo-pass'), true);
  const first = await sid();
  check('login: the session cookie is set, out of scripts\' reach', first?.httpOnly, true);
  check('login: its id has 43 characters', first?.value.length, 43);
  check('login: the token is in a hidden field', (await page.inputValue('#csrf')).length, 43);

  await page.fill('#user-name', 'demo');
  await page.fill('#password', 'demo-pass');
  await page.evaluate(() => { document.querySelector('#csrf').value = 'forged'; });
  const refused = await Promise.all([page.waitForNavigation(), page.click('#sign-in')]);
  check('login: a wrong token is refused', refused[0]?.status(), 403);
  check('login: and nothing was done', (await page.textContent('#state')).startsWith('Not signed in'), true);
  check('login: without a new id', (await sid())?.value, first.value);

  await page.fill('#user-name', 'demo');
  await page.fill('#password', 'demo-pass');
  await Promise.all([page.waitForNavigation(), page.click('#sign-in')]);
  check('login: signed in', await page.textContent('#user'), 'demo');
  check('login: said so once, after a redirect', await page.textContent('#note'), 'Signed in.');
  check('login: the page was reached by GET', page.url(), `${base}/login.rexx`);
  const signedIn = await sid();
  check('login: the id changed at signing in', signedIn && signedIn.value !== first.value, true);
  await page.reload();
  check('login: still signed in on the next request', await page.textContent('#user'), 'demo');
  check('login: the note is not said again', await page.locator('#note').count(), 0);
  await page.screenshot({ path: `${outDir}/login.png` });

  // The id from before signing in opens nothing now.
  const other = await browser.newContext();
  await other.addCookies([{ ...first, value: first.value }]);
  const stale = await other.newPage();
  await stale.goto(`${base}/login.rexx`);
  check('login: the old id is signed in nowhere', (await stale.textContent('#state')).startsWith('Not signed in'), true);
  await other.close();

  await Promise.all([page.waitForNavigation(), page.click('#sign-out')]);
  check('login: signed out', (await page.textContent('#state')).startsWith('Not signed in'), true);
  check('login: said so', await page.textContent('#note'), 'Signed out.');
  const after = await sid();
  check('login: the signed-in id is gone', after?.value !== signedIn.value, true);
  await page.close();
}

const browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: flags });
try {
  const page = await browser.newPage();
  // The form with the textarea by POST, the one of one-line fields by GET.
  const forms = {
    post: { name: '#name', comment: '#comment', colours: '#colours' },
    get: { name: '#get-name', comment: null, colours: '#get-colours' },
  };
  for (const method of ['get', 'post']) {
    const form = forms[method];
    await page.goto(`${base}/`);
    check(`${method}: form page title`, await page.title(), 'Tell us something');
    await page.fill(form.name, typed.name);
    if (form.comment) await page.fill(form.comment, typed.lines);
    await page.selectOption(form.colours, typed.colours);
    await Promise.all([page.waitForNavigation(), page.click(`#send-${method}`)]);
    check(`${method}: method shown`, await page.textContent('#method'), method.toUpperCase());
    check(`${method}: name exactly as typed`, await page.textContent('#shown-name'), typed.name);
    check(`${method}: ${form.comment ? 'comment of two lines exactly as typed' : 'no comment'}`,
      await page.textContent('#shown-comment'), form.comment ? typed.lines : '');
    check(`${method}: both colours`, await page.textContent('#shown-colours'), typed.colours.join(', '));
    check(`${method}: no markup from the form got through`, await page.locator('#shown-name b').count(), 0);
    await page.screenshot({ path: `${outDir}/result-${method}.png`, fullPage: true });
  }
  // No form of the page sends a textarea by GET.
  await page.goto(`${base}/`);
  check('no textarea in a form sent by GET', await page.locator('form[method="get"] textarea').count(), 0);
  await uploadsAndCookies(browser);
  await login(browser);
} finally {
  await browser.close();
}
console.log(failures === 0 ? 'browser checks passed' : `${failures} browser checks failed`);
process.exit(failures === 0 ? 0 : 1);
