// The course directory: COURSEDATA and coursekeys built from the site
// directory, walked in the course list's orders.
#include "client/course_directory.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "client/site_list.h"
#include "engine/engine_cpp.h"

namespace pb::client {

namespace {

// Key name of the closing default record; walk_courses stops its walk when it reads a record whose
// key field equals this.
constexpr const char* kDefaultKey = "zzzzzz";

// Stops at the field's first zero, or at the field's full size if there is none, so text never
// runs into the next field.
std::string field_text(const uint8_t* rec, int i) {
    const char* p = reinterpret_cast<const char*>(rec + kCourseFieldOffset[i]);
    return std::string(p, strnlen(p, kCourseFieldSize[i]));
}

// Each byte is passed to toupper as unsigned so bytes above 127 never reach it as negative values.
std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(uint8_t(c)));
    return s;
}

// Adds one key per letter (the letter followed by the field text), each pointing at record
// `place`. Stops at the first insert that does not return 1, and keys already added for that
// record stay in the index.
bool insert_keys(KeyFileHandle* h, const std::string& record, uint32_t place) {
    Course c = unpack_course(reinterpret_cast<const uint8_t*>(record.data()));
    for (const CourseKeyLetter& k : kCourseKeyLetters) {
        std::string key = std::string(1, k.letter) + c.field[k.field];
        if (kf_insert(h, key.data(), int(key.size()), place, 1) != 1) return false;
    }
    return true;
}

}  // namespace

// A field is cut to its size less one, so a zero always follows it: an 85-character display name
// keeps 79 characters. Fields missing from the line stay all zero, and fields past the eleventh
// are ignored.
std::string pack_course(std::string_view line) {
    std::vector<std::string> f = split_site_fields(line);
    std::string rec(kCourseRecordSize, '\0');
    for (int i = 0; i < kCourseFields && i < int(f.size()); i++) {
        size_t n = std::min(f[size_t(i)].size(), kCourseFieldSize[i] - 1);
        rec.replace(kCourseFieldOffset[i], n, f[size_t(i)].substr(0, n));
    }
    return rec;
}

// `record` stays 0 here; walk_courses sets it from the index.
Course unpack_course(const uint8_t* record) {
    Course c;
    for (int i = 0; i < kCourseFields; i++) c.field[i] = field_text(record, i);
    return c;
}

// Records are numbered from 1, and `place` is both the record's number in COURSEDATA and the value
// of its six keys. If the directory file cannot be opened, the loop reads nothing and only the
// default record is stored, returning 0.
int rebuild_course_directory(const std::string& folder, const std::string& directory) {
    std::string keys = folder + "/" + kCourseKeys;
    std::string data = folder + "/" + kCourseData;
    unlink(keys.c_str());
    unlink(data.c_str());
    kf::EngineScope scope;
    if (!scope.ok()) return -1;
    kf::KeyFile h = kf::KeyFile::create(keys.c_str(), kCourseKeysPageSize);
    if (!h) return -1;
    // COURSEDATA exists (empty) even when the directory holds no course.
    if (FILE* f = std::fopen(data.c_str(), "wb")) std::fclose(f);
    std::ifstream in(directory, std::ios::binary);
    std::string line;
    uint32_t place = 0;
    while (std::getline(in, line)) {
        // Strips the carriage return of CRLF lines so the last field does not carry it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '*' || uint8_t(line[0]) <= ' ') continue;
        std::string rec = pack_course(line);
        place++;
        if (rf_write(data.c_str(), rec.data(), long(place), long(kCourseRecordSize)) !=
                long(kCourseRecordSize) ||
            !insert_keys(h.get(), rec, place))
            return -1;
    }
    // Counted before the default record is appended, so the result excludes it.
    int courses = int(place);
    std::string rec = pack_course(kDefaultSiteLine);
    place++;
    if (rf_write(data.c_str(), rec.data(), long(place), long(kCourseRecordSize)) !=
            long(kCourseRecordSize) ||
        !insert_keys(h.get(), rec, place))
        return -1;
    // The index is only complete once closed, so a failed close counts as a failed build.
    if (h.close() != 1) return -1;
    return courses;
}

// Locates the first key at or after the letter and prefix, then steps forward while keys still
// begin with them, ignoring case ("Sca" matches "SCA").
std::vector<Course> walk_courses(const std::string& folder, char letter, std::string_view prefix) {
    std::vector<Course> out;
    std::string keys = folder + "/" + kCourseKeys;
    std::string data = folder + "/" + kCourseData;
    kf::EngineScope scope;
    if (!scope.ok()) return out;
    kf::KeyFile h = kf::KeyFile::open(keys.c_str(), 0, 1);
    if (!h) return out;
    std::string start = std::string(1, letter) + std::string(prefix);
    uint32_t place = 0;
    int r = kf_locate(h.get(), start.data(), int(start.size()), &place);
    long records = rf_count(data.c_str(), long(kCourseRecordSize));
    const void* kp = nullptr;
    int klen = 0;
    if (r == KF_LOCATE_EQUAL || r == KF_LOCATE_GREATER)
        r = kf_step(h.get(), KF_STEP_CURRENT, &kp, &klen, &place);
    for (; r == 1; r = kf_step(h.get(), KF_STEP_NEXT, &kp, &klen, &place)) {
        std::string key(static_cast<const char*>(kp), size_t(klen));
        if (key.size() < start.size() || upper(key.substr(0, start.size())) != upper(start)) break;
        // Places outside 1..records point past the end of COURSEDATA, so those keys are skipped
        // rather than read.
        if (place < 1 || long(place) > records) continue;  // a key without its record
        uint8_t rec[kCourseRecordSize];
        if (rf_read(data.c_str(), rec, long(place), long(kCourseRecordSize)) !=
            long(kCourseRecordSize))
            continue;
        Course c = unpack_course(rec);
        // The default record ends the walk and is never listed.
        if (c.field[kCourseKey] == kDefaultKey) break;
        c.record = place;
        out.push_back(std::move(c));
    }
    return out;
}

char course_order_letter(int order) {
    // Orders 1 and 4 both walk the state keys; they also share a line layout. An order out of
    // range walks by name.
    static const char letters[kCourseOrders] = {'N', 'S', 'C', 'P', 'S'};
    return order >= 0 && order < kCourseOrders ? letters[order] : 'N';
}

std::string course_line(const Course& c, int order) {
    const std::string* f = c.field;
    const std::string& contact =
        f[kCourseContact].compare(0, 3, "999") == 0 ? f[kCoursePhone] : f[kCourseContact];
    const char* key = f[kCourseKey].c_str();
    const char* name = f[kCourseDisplay].c_str();
    const char* city = f[kCourseCity].c_str();
    const char* state = f[kCourseState].c_str();
    // Even at full field widths, the longest line stays well under 400 bytes.
    char line[400];
    switch (order) {
        case 1:
        case 4:
            std::snprintf(line, sizeof line, "(%s) - %s - %s, %s - %s", key, state, name, city,
                          contact.c_str());
            break;
        case 2:
            std::snprintf(line, sizeof line, "(%s) - %s - %s, %s - %s", key, city, name, state,
                          contact.c_str());
            break;
        case 3:
            std::snprintf(line, sizeof line, "(%s) - %s - %s %s, %s", key, contact.c_str(), name,
                          city, state);
            break;
        default:
            std::snprintf(line, sizeof line, "(%s) - %s - %s, %s - %s", key, name, city, state,
                          contact.c_str());
            break;
    }
    return upper(line);
}

// Adds a page even when the count divides evenly: 14 entries give 1 page, 15 give 2, and 0 give 1.
int course_pages(size_t entries) { return int(entries / kCoursesPerPage) + 1; }

}  // namespace pb::client
