/* Built against the development package (-lksl7): prints the installed library's version. */
#include <stdio.h>

#include <ksl7.h>

int main(void) {
    char version[32] = "";
    if (ksl7GetDllVersion(version, (int)sizeof version) < 0) return 1;
    printf("%s\n", version);
    return 0;
}
