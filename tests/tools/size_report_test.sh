#!/bin/sh
# tools/size_report on the built images and on a folder with a stand-in microweb: its
# images, lwIP's objects and pools, microweb's absence, and uIP's objects and budget.
top=$1
images=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; cat "$out/report"; exit 1; }

"$top/tools/size_report" "$images" >"$out/report" 2>&1 || fail "size_report on $images"
grep -q '^lightweb-sdram.elf ' "$out/report" || fail "no lightweb line"
grep -q '^pingecho-sram.elf .*(reference)' "$out/report" || fail "no pingecho line"
grep -q '^  tcp_in.c.obj ' "$out/report" || fail "no lwIP object lines"
grep -q '^  lwIP share of the image: [1-9]' "$out/report" || fail "no lwIP share"
grep -q '^  memp_memory_TCP_PCB_base ' "$out/report" || fail "no lwIP pool lines"
if [ ! -e "$images/microweb-sdram.elf" ]; then
  grep -q '^microweb: not built' "$out/report" || fail "microweb's absence not reported"
fi

# lightweb takes only memcmp from the C library: no stdio, no allocator.
libc=$(awk '/^Linker script and memory map/ { on = 1 } on' "$images/lightweb-sdram.map" |
       grep -o 'libc\.a(lib_a-[^)]*)' | sort -u)
[ "$libc" = "libc.a(lib_a-memcmp.o)" ] || { echo "C library objects in lightweb: $libc"; exit 1; }

# A stand-in microweb: pingecho's image with a map naming uIP's objects, 12 KB of code.
mkdir "$out/img"
cp "$images/pingecho-sram.elf" "$out/img/microweb-sram.elf"
cat >"$out/img/microweb-sram.map" <<'MAP'
Discarded input sections
 .text          0x00000000      0x400 CMakeFiles/microweb-sram.dir/uip/uip.cpp.obj
Linker script and memory map
 .text.uip_process
                0x00201000     0x2000 CMakeFiles/microweb-sram.dir/__/__/uip/uip.cpp.obj
 .text.uip_arp_arpin
                0x00203000      0x800 CMakeFiles/microweb-sram.dir/__/__/uip/uip_arp.cpp.obj
 .rodata        0x00204000      0x400 CMakeFiles/microweb-sram.dir/uip/apps/hello-world/hello-world.cpp.obj
 .bss.uip_conns 0x00300000     0x1220 CMakeFiles/microweb-sram.dir/__/__/uip/uip.cpp.obj
 .text.main     0x00205000      0x100 CMakeFiles/microweb-sram.dir/main.cpp.obj
MAP
"$top/tools/size_report" "$out/img" >"$out/report" 2>&1 || fail "size_report with a microweb"
grep -q '^microweb-sram.elf ' "$out/report" || fail "no microweb line"
grep -q '^  uip.cpp.obj  *8192      0   4640$' "$out/report" || fail "uip object"
grep -q '^  uip_arp.cpp.obj  *2048 ' "$out/report" || fail "uip_arp object"
grep -q '^  hello-world.cpp.obj  *1024 ' "$out/report" || fail "hello-world object"
grep -q 'main.cpp.obj' "$out/report" && fail "the program's own module counted as uIP"
grep -q '^  total  *11264 .*code 11264 of 10240  OVER$' "$out/report" || fail "uIP total over budget not marked"
echo "size report: images, lwIP's share and pools, microweb absent and present; lightweb without stdio"
