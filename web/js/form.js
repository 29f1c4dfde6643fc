// The form that adds a record, or edits one: in edit mode it remembers the record as it was, whose
// key tells the service which records to change.
//
// A one-line input drops the line breaks of a value, and a text area gives CR and CRLF back as
// LF. So a value with a line break is edited in a text area (the remark always is), and a field
// left as it was sends the stored value itself, byte for byte.
import {el} from './dom.js';
import {FIELDS, KEY_FIELDS} from './fields.js';

// "a, b and c"
function listed(words) {
  return words.length < 2 ? words.join('') : `${words.slice(0, -1).join(', ')} and ${words.at(-1)}`;
}

const LINE_BREAK = /[\r\n]/;
// What a text area gives back for a value.
const asShown = (text) => text.replace(/\r\n?/g, '\n');

// A changed value in a text area: its line breaks written as the stored value wrote all of its
// own (CRLF or CR), else as LF.
function withLineEndsOf(original, text) {
  const ends = original.match(/\r\n|\r|\n/g) ?? [];
  if (ends.length === 0 || !ends.every((end) => end === ends[0]) || ends[0] === '\n') return text;
  return text.replace(/\n/g, ends[0]);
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
    this.shared = form.querySelector('.shared-key');
    this.inputs = new Map();
    this.original = null;
    this.passwordShown = false;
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
      const label = el('label', {for: id, text: field.label
      });
      if (field.key) label.append(el('span', {className: 'key-mark', text: ' (key)'}));
      const wrap = el('div', {className: 'field'}, [label]);
      container.append(wrap);
      this.inputs.set(field.name, this.control(field, field.name === 'remark'));
      wrap.append(this.inputs.get(field.name));
      if (field.secret) wrap.append(this.revealToggle());
    }
  }

  // A field's control: a one-line input, or a text area for values with line breaks.
  control(field, multiline) {
    const control = el(multiline ? 'textarea' : 'input', {
      id: `field-${field.name}`,
      name: field.name,
      autocomplete: field.secret ? 'new-password' : 'off',
      spellcheck: 'false',
      dir: 'auto',
    });
    if (multiline) {
      control.rows = field.name === 'remark' ? 2 : 3;
      if (field.secret) control.classList.toggle('masked', !this.passwordShown);
    } else {
      control.type = field.secret && !this.passwordShown ? 'password' : 'text';
    }
    if (field.key) {
      control.setAttribute('aria-describedby', 'key-hint');
      control.addEventListener('input', () => control.removeAttribute('aria-invalid'));
    }
    if (field.name === 'danger_level' && !multiline) {
      control.setAttribute('list', this.suggestions.id);
    }
    return control;
  }

  // Puts a value in its field, in a text area when it holds a line break.
  setValue(field, value) {
    const current = this.inputs.get(field.name);
    const multiline = field.name === 'remark' || LINE_BREAK.test(value);
    if ((current.tagName === 'TEXTAREA') !== multiline) {
      const control = this.control(field, multiline);
      current.replaceWith(control);
      this.inputs.set(field.name, control);
    }
    this.inputs.get(field.name).value = value;
  }

  revealToggle() {
    const box = el('input', {type: 'checkbox'});
    box.addEventListener('change', () => {
      this.passwordShown = box.checked;
      const control = this.inputs.get('user_password');
      if (control.tagName === 'TEXTAREA')
        control.classList.toggle('masked', !box.checked);
      else
        control.type = box.checked ? 'text' : 'password';
    });
    this.revealBox = box;
    return el('label', {className: 'inline'}, [box, ' show password']);
  }

  // Why the values cannot be sent, or null. A record without all four key fields could never be
  // changed or deleted through the service, so the page does not store one.
  refusal() {
    const values = this.values();
    const empty = KEY_FIELDS.filter((f) => values[f.name] === '');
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
    this.suggestions.replaceChildren(...levels.map((level) => el('option', {value: level})));
  }

  // The values to send: a field left as it was gives the stored value, not the control's.
  values() {
    const values = {};
    for (const [name, input] of this.inputs) {
      const original = this.original?.[name];
      if (original !== undefined && input.value === asShown(original))
        values[name] = original;
      else if (original !== undefined && input.tagName === 'TEXTAREA')
        values[name] = withLineEndsOf(original, input.value);
      else
        values[name] = input.value;
    }
    return values;
  }

  // Edit mode: the form holds the record's values until it is submitted or cancelled.
  // sharing: how many records of the register carry its key (all of them are changed).
  startEdit(record, sharing = 1) {
    this.original = {...record};
    for (const field of FIELDS) this.setValue(field, record[field.name]);
    this.legend.textContent = `Edit the record of ${record.user_name || '(no user name)'} on ${
        record.platform_name || '(no platform)'}`;
    this.shared.textContent = sharing > 1 ?
        `${sharing} records share this record's key: saving changes every one of them.` :
        '';
    this.shared.hidden = sharing <= 1;
    this.submit.textContent = 'Save changes';
    this.cancel.hidden = false;
    this.form.classList.add('editing');
    this.focusFirst();
  }

  isEditing() { return this.original !== null; }

  focusFirst() { this.inputs.get(FIELDS[0].name).focus(); }

  // Back to adding, with empty fields.
  reset({focus = true} = {}) {
    const wasEditing = this.original !== null;
    this.original = null;
    this.form.reset();
    this.passwordShown = false;
    for (const field of FIELDS) this.setValue(field, '');
    for (const input of this.inputs.values()) input.removeAttribute('aria-invalid');
    const password = this.inputs.get('user_password');
    if (password.tagName === 'INPUT') password.type = 'password';
    this.legend.textContent = 'Add a record';
    this.shared.hidden = true;
    this.submit.textContent = 'Add record';
    this.cancel.hidden = true;
    this.form.classList.remove('editing');
    if (focus && wasEditing) this.focusFirst();
  }
}
