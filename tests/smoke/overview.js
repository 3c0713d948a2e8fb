// Runs in the application page (body of an async function) of a data folder that holds
// one finished site audit: opens the site and waits until its run overview is shown.
const deadline = Date.now() + 45000;
const until = async (probe) => {
  while (Date.now() < deadline) {
    const v = probe();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 200));
  }
  return null;
};
const nav = await until(() => document.querySelector('nav[aria-label="Sites"]'));
const row = await until(() => nav && [...nav.querySelectorAll('button')].find((b) => b.textContent.includes('127.0.0.1')));
if (row) row.click();
const main = await until(() => document.querySelector('main'));
const shown = await until(() => main && main.textContent.includes('Path to 90+') && main.textContent.includes('evidence'));
// Let the dials finish their motion before the driver takes the picture.
await new Promise((r) => setTimeout(r, 1200));
return {
  siteListed: !!row,
  overviewShown: !!shown,
  mainText: main ? main.textContent.slice(0, 300) : null,
};
