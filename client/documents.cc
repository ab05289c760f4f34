// Result files, the account look-up and the relink.
#include "client/documents.h"

#include <fstream>

#include "base/byte_order.h"
#include "business/keys.h"
#include "business/records.h"
#include "client/app.h"
#include "client/record_ops.h"
#include "platform/dos_path.h"

namespace pb::client {

bool fetch_result_file(App& app, const std::string& server_name, const std::string& local) {
    std::string bytes;
    // A lost connection ends the program inside the session; a refused
    // block leaves what came so far, and the editor shows that.
    app.session().fetch_file(server_name, kResultBlock, &bytes);
    std::string host = host_path(local);
    if (host.empty()) return false;
    {
        std::ofstream f(host, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!f) return false;
    }
    // The editor is given the file as it was written: the local file system
    // tells letter case apart.
    std::string arg = local.find('\\') == std::string::npos ? local : host;
    return screen::run_program(app.engine(), true, "notepad.exe", {arg}) >= 0;
}

int32_t look_up_account(App& app, const std::string& number, std::string* record) {
    std::string key = key_account(number);
    key.push_back('\0');
    return app.session().remote_record_request(kFileAccounts, kOpKeyedRead, key, record);
}

bool fetch_account_record(App& app, int32_t recno, std::string* record) {
    int32_t n =
        app.session().file_transfer("\\qxbaccts", kCodeFileFetch, record,
                                    static_cast<int32_t>(acct::SIZE), static_cast<uint32_t>(recno));
    if (n != static_cast<int32_t>(acct::SIZE) || record->size() < acct::SIZE) return false;
    record->resize(acct::SIZE);
    return true;
}

void relink_accounts(App& app, int32_t account) {
    app.message("Account(s) is/are being Relinked...please wait");
    // The host reads the record number after two unused bytes.
    std::string data(2, '\0');
    append_u32(&data, uint32_t(account));
    app.session().remote_record_request(kFileVardb, kOpRebuildChains, data);
}

}  // namespace pb::client
