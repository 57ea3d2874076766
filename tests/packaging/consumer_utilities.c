/* Names a format code through the conversion utilities. */
#include <stdio.h>

#include <nbe.h>

int main(void)
{
    printf("%s\n", nbe_container_name(0x010000));
    return 0;
}
