/* Addresses of the register blocks named in qn48vx220.h. */
qn48_sdramc = 0xFFFFEA00;
qn48_smc    = 0xFFFFEC00;
qn48_matrix = 0xFFFFEE00;
qn48_aic    = 0xFFFFF000;
qn48_dbgu   = 0xFFFFF200;
qn48_pioa   = 0xFFFFF400;
qn48_piob   = 0xFFFFF600;
qn48_pioc   = 0xFFFFF800;
qn48_pmc    = 0xFFFFFC00;
qn48_rstc   = 0xFFFFFD00;
qn48_rttc   = 0xFFFFFD20;
qn48_pit    = 0xFFFFFD30;
qn48_wdt    = 0xFFFFFD40;
qn48_tc0    = 0xFFFA0000;
qn48_udp    = 0xFFFA4000;
qn48_usart0 = 0xFFFB0000;
qn48_emac   = 0xFFFC4000;
