#include <cstdio>

int main() {
    std::fputs("zelvora-kassa: the window is not built yet\n", stderr);
    return 1;
}
