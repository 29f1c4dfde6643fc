// Puts a form into the page's document and submits it, as a page of any site can: the browser
// navigates to the service's answer. Returns that answer and what the browser sent.
export async function submitForm(page, action, enctype, fields) {
  const answered =
      page.waitForResponse((r) => r.url().startsWith(action) && r.request().method() === 'POST');
  await page.evaluate(({action, enctype, fields}) => {
    const form = document.createElement('form');
    form.method = 'post';
    form.action = action;
    form.enctype = enctype;
    for (const [name, value] of Object.entries(fields)) {
      const input = document.createElement('input');
      input.type = 'hidden';
      input.name = name;
      input.value = value;
      form.append(input);
    }
    document.body.append(form);
    setTimeout(() => form.submit(), 0);  // after this script has returned
  }, {action, enctype, fields});
  const response = await answered;
  const request = response.request();
  return {
    status: response.status(),
    body: await response.text(),
    origin: await request.headerValue('origin'),
    type: await request.headerValue('content-type'),
    allowOrigin: await response.headerValue('access-control-allow-origin'),
  };
}
