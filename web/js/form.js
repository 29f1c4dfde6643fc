// The form that adds a record, or edits one: in edit mode it remembers the record as it was, whose
// key tells the service which records to change.
import {FIELDS, KEY_FIELDS} from './fields.js';

// "a, b and c"
function listed(words) {
  return words.length < 2 ? words.join('') : `${words.slice(0, -1).join(', ')} and ${words.at(-1)}`;
}

export class RecordForm {
  // form: a <form> holding .fields, a legend, a submit button and a cancel button.
  // onSubmit(values, original): original is null when adding, the record as it was when editing.
  // onRefuse(text): the values were not sent, for the reason given; the first field to mend has
  // the focus.
  // suggestions: a <datalist> whose options the danger level field offers.
  constructor(form, onSubmit, onRefuse, suggestions) {
    this.suggestions = suggestions;
    this.form = form;
    this.legend = form.querySelector('legend');
    this.submit = form.querySelector('button[type="submit"]');
    this.cancel = form.querySelector('.cancel');
    this.inputs = new Map();
    this.original = null;
    this.buildFields(form.querySelector('.fields'));
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      const reason = this.refusal();
      if (reason)
        onRefuse(reason);
      else
        onSubmit(this.values(), this.original);
    });
    this.cancel.addEventListener('click', () => this.reset());
    form.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && this.original) this.reset();
    });
    this.reset({focus: false});
  }

  buildFields(container) {
    for (const field of FIELDS) {
      const id = `field-${field.name}`;
      const wrap = document.createElement('div');
      wrap.className = 'field';
      const label = document.createElement('label');
      label.htmlFor = id;
      label.textContent = field.label;
      if (field.key) {
        const mark = document.createElement('span');
        mark.className = 'key-mark';
        mark.textContent = ' (key)';
        label.append(mark);
      }
      const input = document.createElement('input');
      input.id = id;
      input.name = field.name;
      input.type = field.secret ? 'password' : 'text';
      input.autocomplete = field.secret ? 'new-password' : 'off';
      input.spellcheck = false;
      if (field.key) {
        input.setAttribute('aria-describedby', 'key-hint');
        input.addEventListener('input', () => input.removeAttribute('aria-invalid'));
      }
      if (field.name === 'danger_level') input.setAttribute('list', this.suggestions.id);
      wrap.append(label, input);
      if (field.secret) wrap.append(this.revealToggle(input));
      container.append(wrap);
      this.inputs.set(field.name, input);
    }
  }

  revealToggle(input) {
    const label = document.createElement('label');
    label.className = 'inline';
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.addEventListener('change', () => {
      input.type = box.checked ? 'text' : 'password';
    });
    label.append(box, ' show password');
    return label;
  }

  // Why the values cannot be sent, or null. A record without all four key fields could never be
  // changed or deleted through the service, so the page does not store one.
  refusal() {
    const empty = KEY_FIELDS.filter((f) => this.inputs.get(f.name).value === '');
    for (const f of KEY_FIELDS) {
      const input = this.inputs.get(f.name);
      if (empty.includes(f))
        input.setAttribute('aria-invalid', 'true');
      else
        input.removeAttribute('aria-invalid');
    }
    if (empty.length === 0) return null;
    this.inputs.get(empty[0].name).focus();
    const names = listed(empty.map((f) => f.label.toLowerCase()));
    return `${this.original ? 'Not changed' : 'Not added'}: ${names} ${
               empty.length === 1 ?
                   'is' :
                   'are'} empty. Tool type, tool id, platform and user name must ` +
        'all be filled in: without them the record could never be changed or deleted.';
  }

  // The danger levels offered as suggestions; any other text may still be typed.
  setLevelSuggestions(levels) {
    this.suggestions.replaceChildren(...levels.map((level) => {
      const option = document.createElement('option');
      option.value = level;
      return option;
    }));
  }

  values() {
    const values = {};
    for (const [name, input] of this.inputs) values[name] = input.value;
    return values;
  }

  // Edit mode: the form holds the record's values until it is submitted or cancelled.
  startEdit(record) {
    this.original = {...record};
    for (const [name, input] of this.inputs) input.value = record[name];
    this.legend.textContent = `Edit the record of ${record.user_name || '(no user name)'} on ${
        record.platform_name || '(no platform)'}`;
    this.submit.textContent = 'Save changes';
    this.cancel.hidden = false;
    this.form.classList.add('editing');
    this.focusFirst();
  }

  focusFirst() { this.inputs.get(FIELDS[0].name).focus(); }

  // Back to adding, with empty fields.
  reset({focus = true} = {}) {
    const wasEditing = this.original !== null;
    this.original = null;
    this.form.reset();
    for (const input of this.inputs.values()) input.removeAttribute('aria-invalid');
    this.inputs.get('user_password').type = 'password';
    this.legend.textContent = 'Add a record';
    this.submit.textContent = 'Add record';
    this.cancel.hidden = true;
    this.form.classList.remove('editing');
    if (focus && wasEditing) this.focusFirst();
  }
}
