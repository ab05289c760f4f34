// The course directory of the installation folder: the record file
// COURSEDATA, one 236-byte record per line of the site directory
// "golfcourses.txt" in line order, and the index file "coursekeys" over it
// (record file engine, page size 512), from which the course list is read
// in five orders.
//
// COURSEDATA record (every field is text ending at its first zero; a longer
// text is cut to leave room for the zero):
//
//   OFFSET  SIZE  FIELD
//   0       10    key name
//   10      16    server address
//   26      10    accounting database name
//   36      80    display name
//   116     31    first address line
//   147     31    second address line
//   178     19    city
//   197     3     state
//   200     10    zip
//   210     13    phone
//   223     13    contact text
//   236           (record size)
//
// coursekeys: one letter and a field, the value the record number:
//
//   LETTER  FIELD
//   I       key name
//   N       display name
//   C       city
//   S       state
//   Z       zip
//   P       phone
//
// The last record is the default line "zzzzzz_127.001.001.001_zzzzzz_..."
// so that a walk by any letter ends on a "zzzzzz" entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pb::client {

constexpr const char* kCourseData = "COURSEDATA";
constexpr const char* kCourseKeys = "coursekeys";
constexpr int kCourseKeysPageSize = 512;
constexpr size_t kCourseRecordSize = 236;
constexpr int kCourseFields = 11;
// Offsets and sizes of the eleven fields, in line order.
constexpr size_t kCourseFieldOffset[kCourseFields] = {0,   10,  26,  36,  116, 147,
                                                      178, 197, 200, 210, 223};
constexpr size_t kCourseFieldSize[kCourseFields] = {10, 16, 10, 80, 31, 31, 19, 3, 10, 13, 13};

enum CourseField {
    kCourseKey = 0,
    kCourseAddress = 1,
    kCourseDatabase = 2,
    kCourseDisplay = 3,
    kCourseLine1 = 4,
    kCourseLine2 = 5,
    kCourseCity = 6,
    kCourseState = 7,
    kCourseZip = 8,
    kCoursePhone = 9,
    kCourseContact = 10,
};

// Key letters of coursekeys, each with its field.
struct CourseKeyLetter {
    char letter;
    CourseField field;
};
constexpr CourseKeyLetter kCourseKeyLetters[] = {{'I', kCourseKey},  {'N', kCourseDisplay},
                                                 {'C', kCourseCity}, {'S', kCourseState},
                                                 {'Z', kCourseZip},  {'P', kCoursePhone}};

struct Course {
    uint32_t record = 0;
    std::string field[kCourseFields];
};

// The 236-byte record of a directory line, and back.
std::string pack_course(std::string_view line);
Course unpack_course(const uint8_t* record);

// Deletes coursekeys and COURSEDATA in `folder` (a host path) and builds
// them from the site directory at host path `directory`: lines beginning
// with "*" or a character at or below a blank are skipped. Returns the
// number of courses stored (the closing default record not counted), -1
// when the files cannot be made.
int rebuild_course_directory(const std::string& folder, const std::string& directory);

// The courses of the directory in the order of key letter `letter`, whose
// keys begin with `letter` and `prefix` (the "S%s*" search of one state);
// the walk ends on the first "zzzzzz" entry, which is not listed.
std::vector<Course> walk_courses(const std::string& folder, char letter,
                                 std::string_view prefix = "");

// The course list's orders: the key letter each walks and its line layout.
constexpr int kCourseOrders = 5;
constexpr int kCoursesPerPage = 15;
char course_order_letter(int order);
// One list line in `order`'s layout, upper-cased; the contact is the
// contact text, or the phone when the contact text begins with "999".
std::string course_line(const Course& c, int order);
// Page count of the list: entries / 15 + 1.
int course_pages(size_t entries);

}  // namespace pb::client
