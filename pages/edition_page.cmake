# Writes the customer edition's copy of a shared page source: the banner
# that names the manager edition names the customer edition instead.
# cmake -DIN=page.tmp.src -DOUT=copy.tmp.src -P edition_page.cmake
file(READ ${IN} text)
string(REPLACE "\"PARBOOK MANAGER\"" "\"PARBOOK\"" text "${text}")
file(WRITE ${OUT} "${text}")
