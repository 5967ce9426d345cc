// A real browser fills in the example site's form, sends it by GET and by
// POST, and checks that the result page shows every value exactly as typed.
//
//   node browser.mjs BASE_URL OUTPUT_DIR
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';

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
};

let failures = 0;
function check(label, actual, expected) {
  if (actual === expected) console.log(`ok - ${label}`);
  else { failures++; console.log(`not ok - ${label}: got ${JSON.stringify(actual)} expected ${JSON.stringify(expected)}`); }
}

const browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: flags });
try {
  const page = await browser.newPage();
  for (const method of ['get', 'post']) {
    await page.goto(`${base}/`);
    check(`${method}: form page title`, await page.title(), 'Tell us something');
    await page.fill('#name', typed.name);
    await page.fill('#comment', typed.comment);
    await page.selectOption('#colours', typed.colours);
    await Promise.all([page.waitForNavigation(), page.click(`#send-${method}`)]);
    check(`${method}: method shown`, await page.textContent('#method'), method.toUpperCase());
    check(`${method}: name exactly as typed`, await page.textContent('#shown-name'), typed.name);
    check(`${method}: comment exactly as typed`, await page.textContent('#shown-comment'), typed.comment);
    check(`${method}: both colours`, await page.textContent('#shown-colours'), typed.colours.join(', '));
    check(`${method}: no markup from the form got through`, await page.locator('#shown-name b').count(), 0);
    await page.screenshot({ path: `${outDir}/result-${method}.png`, fullPage: true });
  }
} finally {
  await browser.close();
}
console.log(failures === 0 ? 'browser checks passed' : `${failures} browser checks failed`);
process.exit(failures === 0 ? 0 : 1);
