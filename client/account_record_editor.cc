// The account record editor: every field of an account record by its
// name, on two pages, saved in place.
#include "client/account_record_editor.h"

#include <string>
#include <vector>

#include "business/keys.h"
#include "business/records.h"
#include "client/account_fields.h"
#include "client/app.h"
#include "client/documents.h"
#include "client/pick_list.h"
#include "client/record_ops.h"

namespace pb::client {

namespace {

// Indexed by page number: 0 is the page of fields a client writes, 1 the page of host-kept fields;
// spec, run and look_up use the same number to pick the page name.
const char* const kPages[2] = {kPageRecordEditor, kPageRecordEditorHost};

// Holds one account record as raw bytes in rec_ with its record number in recno_; a recno_ below 1
// means no account is loaded, and save refuses to write until a lookup sets it.
class RecordEditor {
  public:
    // rec_ starts as acct::SIZE zero bytes, so format_field can read every field before any
    // account is loaded; the split keeps the order of account_fields(), so form field k on page p
    // is account_fields()[part_[p][k]].
    explicit RecordEditor(App& app) : app_(app), rec_(acct::SIZE, 0) {
        const auto& all = account_fields();
        for (size_t i = 0; i < all.size(); i++)
            (all[i].host_kept ? part_[1] : part_[0]).push_back(i);
    }
    void run();

  private:
    FormSpec spec(int part);
    void fill(Form& f, int part);
    bool take(Form& f, int part);
    bool load_key(Form& f, const std::string& number);
    bool load_number(int32_t recno);
    void look_up(Form& f);
    bool save(Form& f, int part);

    App& app_;
    std::vector<uint8_t> rec_;
    int32_t recno_ = 0;
    std::vector<size_t> part_[2];  // fields of each page
    // The account number text last filled or looked up; leaving field 0, or End on it, compares
    // against this so an unchanged number is not looked up twice.
    std::string looked_up_;
};

FormSpec RecordEditor::spec(int part) {
    FormSpec s;
    s.page = kPages[part];
    s.message = part == 0 ? kTextRecordEditor
                          : "Kept by the database host: shown as stored, PgUp goes back";
    for (size_t i : part_[part]) {
        const AccountField& af = account_fields()[i];
        FieldSpec fs;
        fs.name = af.label;
        fs.width = af.width;
        fs.upper = af.kind == FieldKind::bytes || af.kind == FieldKind::flag;
        if (af.host_kept) {
            // The host's fields are shown as stored and take no typing.
            fs.tone = Tone::dimmed;
            fs.display_only = true;
        }
        s.fields.push_back(fs);
    }
    s.keys = {{screen::kVkEnd, false, "End Save"},
              {part == 0 ? screen::kVkPageDown : screen::kVkPageUp, false,
               part == 0 ? "PgDn Host fields" : "PgUp Client fields"},
              {screen::kVkF1, false, "F1 List"},
              {screen::kVkEscape, false, "Esc Back"}};
    if (part == 0)
        s.after_entry = [this](Form& f, int field) {
            if (field == 0 && !f.value(0).empty() && f.value(0) != looked_up_) look_up(f);
            return false;
        };
    return s;
}

void RecordEditor::fill(Form& f, int part) {
    for (size_t k = 0; k < part_[part].size(); k++)
        f.set_value(static_cast<int>(k),
                    format_field(account_fields()[part_[part][k]], rec_.data()));
    // Any fill of page 0 marks the number now shown as already looked up.
    if (part == 0) looked_up_ = f.value(0);
}

// Takes the changed fields of a page into the record; false (naming the
// field) when a value does not read. Unchanged fields keep their bytes.
bool RecordEditor::take(Form& f, int part) {
    // Works on a copy, so a value that does not read leaves rec_ untouched: all changed fields of
    // the page go in, or none do.
    std::vector<uint8_t> next = rec_;
    for (size_t k = 0; k < part_[part].size(); k++) {
        const AccountField& af = account_fields()[part_[part][k]];
        if (af.host_kept) continue;
        const std::string& v = f.value(static_cast<int>(k));
        // A field whose text still equals its formatted stored value is not parsed again, so its
        // bytes stay exactly as stored.
        if (v == format_field(af, rec_.data())) continue;
        if (!parse_field(af, v, next.data())) {
            f.message(std::string(af.label) + ": not a value of this field", Tone::warning);
            screen::beep(f.engine());
            f.focus(static_cast<int>(k));
            return false;
        }
    }
    rec_ = next;
    return true;
}

bool RecordEditor::load_number(int32_t recno) {
    std::string buf;
    // An empty buffer or a first byte of zero counts as no account at that number.
    if (!fetch_account_record(app_, recno, &buf) || buf[0] == '\0') return false;
    rec_.assign(buf.begin(), buf.end());
    recno_ = recno;
    return true;
}

bool RecordEditor::load_key(Form&, const std::string& number) {
    std::string reply;
    int32_t n = app_.session().remote_record_request(kFileAccounts, kOpKeyedRead,
                                                     key_account(number), &reply);
    // The keyed read returns the record number, below 1 when not found; only the first acct::SIZE
    // bytes of the reply are kept, and a shorter reply counts as not found.
    if (n < 1 || reply.size() < acct::SIZE) return false;
    rec_.assign(reply.begin(), reply.begin() + acct::SIZE);
    recno_ = n;
    return true;
}

void RecordEditor::look_up(Form& f) {
    std::string number = cut_trailing(f.value(0));
    bool got;
    // A "*" or "?" hands the pattern to the table search on key 1; the search draws its own
    // screen, so the form is shown again and page_name reset before the chosen record (0 or less
    // means none) is loaded.
    if (has_wildcard(number)) {
        int32_t chosen = table_search(app_, kFileAccounts, 1, number);
        f.show();
        app_.page_name = kPages[0];
        got = chosen > 0 && load_number(chosen);
    } else {
        got = load_key(f, number);
    }
    if (got) {
        fill(f, 0);
        f.message(kTextRecordEditor);
        return;
    }
    // On failure the record is cleared and recno_ zeroed, so End cannot save the previous
    // account's fields under it; the typed number is restored and kept as looked_up_ so leaving
    // the field does not repeat the lookup.
    std::fill(rec_.begin(), rec_.end(), 0);
    recno_ = 0;
    std::string typed = f.value(0);
    fill(f, 0);
    f.set_value(0, typed);
    looked_up_ = typed;
    f.message("No Account " + number + " - the editor changes existing accounts only",
              Tone::warning);
    screen::beep(f.engine());
}

bool RecordEditor::save(Form& f, int part) {
    if (recno_ < 1) {
        f.message("Find an Account first", Tone::warning);
        screen::beep(f.engine());
        return false;
    }
    if (!take(f, part)) return false;
    f.message("Saving the Account record...Please Wait");
    // The write sends the whole record by number and succeeds only when the reply equals recno_;
    // on failure rec_ already holds the taken changes, so another End sends them again.
    int32_t n = app_.session().remote_record_request(
        kFileAccounts, kOpWriteByNumber,
        Client::write_data(
            recno_, std::string_view(reinterpret_cast<const char*>(rec_.data()), rec_.size())));
    if (n != recno_) {
        f.message("The Account record was NOT saved", Tone::warning);
        screen::beep(f.engine());
        return false;
    }
    // What the host holds now, its own fields included.
    load_number(recno_);
    fill(f, part);
    f.message("Account record " + std::to_string(recno_) + " saved");
    return true;
}

void RecordEditor::run() {
    int part = 0;
    for (;;) {
        // Each turn builds a fresh Form for the current page; the inner loop runs until a page
        // change, Escape, a close or a cancel.
        Form f(app_.engine(), spec(part));
        if (!f.show()) {
            app_.message(std::string("Page ") + kPages[part] + " not found", Tone::warning);
            screen::beep(app_.engine());
            return;
        }
        app_.page_name = kPages[part];
        app_.set_title_line();
        fill(f, part);
        // With no account loaded, page 0 starts with an empty number instead of the formatted zero
        // record.
        if (part == 0 && recno_ < 1) f.set_value(0, "");
        int turn = part;
        while (turn == part) {
            FormOutcome out = f.run();
            if (out.how == FormExit::closed || out.how == FormExit::cancel) return;
            if (out.how != FormExit::key) continue;
            switch (out.key) {
                case screen::kVkEscape:
                    return;
                case screen::kVkEnd:
                    // End with a new number in the focused number field looks the account up
                    // instead of saving, so a second End is needed to save.
                    if (part == 0 && f.focused() == 0 && !f.value(0).empty() &&
                        f.value(0) != looked_up_) {
                        look_up(f);
                        break;
                    }
                    save(f, part);
                    break;
                case screen::kVkPageDown:
                case screen::kVkPageUp:
                    // Changes of this page go with it to the other one.
                    if (part == 0 && recno_ > 0 && !take(f, part)) break;
                    turn = 1 - part;
                    break;
                case screen::kVkF1: {
                    // F1 passes an empty pattern, so the table search lists every account.
                    int32_t chosen = table_search(app_, kFileAccounts, 1, "");
                    f.show();
                    app_.page_name = kPages[part];
                    if (chosen > 0 && load_number(chosen)) fill(f, part);
                    f.message(kTextRecordEditor);
                    break;
                }
                default:
                    break;
            }
        }
        part = turn;
    }
}

}  // namespace

void run_account_record_editor(App& app) {
    RecordEditor editor(app);
    editor.run();
}

}  // namespace pb::client
