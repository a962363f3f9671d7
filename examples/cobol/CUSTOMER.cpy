      * One customer record of 40 bytes, as the EBCDIC file holds it
      * and as krd418 writes it in Shift_JIS: converted with
      *   krd418 IN OUT S40 /19-10
      * every field keeps its place, so the same layout reads both.
       01  CUSTOMER-RECORD.
      *    "22D": marks the record as one with a double-byte field.
           05  CUST-TYPE          PIC X(3).
           05  CUST-CODE          PIC X(6).
      *    Half-width katakana, one byte each.
           05  CUST-KANA          PIC X(10).
      *    Five double-byte characters: JIS X 0208 in the EBCDIC file
      *    (PIC G or N there), Shift_JIS after krd418.
           05  CUST-NAME          PIC X(10).
      *    Packed decimal, led by 0x00: copied by krd418 unchanged.
           05  CUST-AMOUNT        PIC S9(9) COMP-3.
           05  CUST-CITY          PIC X(6).
