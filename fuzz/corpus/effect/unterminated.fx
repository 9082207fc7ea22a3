code { /* { */ { } 
technique