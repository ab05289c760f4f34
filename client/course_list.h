// The course list screen: the golf courses of the course directory, 15 to a
// page in one of five orders, from which the operator chooses the course
// for the login.
#pragma once

namespace pb::client {

class App;

constexpr const char* kPageCourses = "courses.tmp";
constexpr const char* kPageSortBy = "sortby.tmp";
constexpr const char* kTextCoursesTitle = "THESE GOLF COURSES ARE AVAILABLE FOR RESERVATIONS";

// The login's "[" hot spot: the fetching page, the site directory refreshed
// (customer edition, once a run), the course directory rebuilt, then the
// course list. A chosen course fills the login's course field.
void run_all_courses(App& app);

// The course list over the course directory of the current folder. True
// when a course was chosen (identity().course holds its key name).
bool run_course_list(App& app);

}  // namespace pb::client
